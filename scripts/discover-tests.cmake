# Lists one test program's cases as ctest would on its first run: cmake -DINCLUDE_FILE=<the
# program's ..._include.cmake> -P discover-tests.cmake. The listing is all this is for, so the
# commands that would register the cases do nothing here.
macro(add_test)
endmacro()
macro(set_tests_properties)
endmacro()
# Set, it makes the listing module run at once as a script of its own, with no program named.
unset(CMAKE_SCRIPT_MODE_FILE)
include("${INCLUDE_FILE}")
