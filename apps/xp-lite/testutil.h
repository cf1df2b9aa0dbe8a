#pragma once
// The kit under its old name, for the tests that still include it.
#include "testjpeg.h"
#include "testkit.h"
