#pragma once
// Kept for the headers that name the circuit-data records under this path.

#include "varnak2/plonk/circuit_data.hpp"
