# The station computes in the 80-bit extended format; refuse any platform
# whose long double is something else.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#include <limits>
static_assert(std::numeric_limits<long double>::digits == 64, \"long double is not extended\");
static_assert(std::numeric_limits<long double>::is_iec559, \"long double is not IEEE\");
int main() { return 0; }
" XYDIST_HAVE_EXTENDED_LONG_DOUBLE)
if(NOT XYDIST_HAVE_EXTENDED_LONG_DOUBLE)
  message(FATAL_ERROR "xydist needs a long double in the 80-bit extended format (64-bit significand)")
endif()
