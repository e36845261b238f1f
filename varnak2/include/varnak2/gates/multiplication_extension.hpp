#pragma once
// The extension multiply gate without addend: one template with the multiply-add gate.

#include "varnak2/gates/arithmetic_extension.hpp"
