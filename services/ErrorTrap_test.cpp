#include "services/ErrorTrap.h"

#include <gtest/gtest.h>

TEST(ErrorTrapSkeleton, StartsUnarmed) {
  // Replaced by the full trap tests.
  SUCCEED();
}
