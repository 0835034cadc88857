/*
 * Holds a single placeholder test that always passes; nothing in wire.h is checked.
 */
#include <gtest/gtest.h>

#include "netlayer/wire.h"

namespace {
TEST(NcpWire, Placeholder) { SUCCEED(); }
}
