#pragma once
// The reducing gate with extension coefficients (two wires each): one template with the
// base-coefficient gate.

#include "varnak2/gates/reducing.hpp"
