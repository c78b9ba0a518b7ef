# The wine prefix the Windows tests run in, WINEPREFIX of the test preset: made once when it is
# missing, its server stopped when the tests are done.
# A 32-bit build needs the prefix's syswow64 half, which 32-bit wine fills in when the prefix is
# made; 64-bit wine makes it for both builds, so that either may come first. Plain shell commands,
# which CMake does not hand to the emulator.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_pwmill_prefix_part "drive_c/windows/syswow64/kernel32.dll")
else()
  set(_pwmill_prefix_part "system.reg")
endif()
add_test(NAME wine_prefix_ready COMMAND sh -c [=[
  test -n "$WINEPREFIX" || { echo "WINEPREFIX is not set: use the test preset"; exit 1; }
  test -f "$WINEPREFIX/$1" && exit 0
  rm -rf "$WINEPREFIX" && mkdir -p "$(dirname "$WINEPREFIX")" &&
  /usr/lib/wine/wine64 wineboot -i </dev/null && /usr/lib/wine/wineserver64 -w &&
  { test -f "$WINEPREFIX/$1" || { echo "wineboot made no $1"; exit 1; }; }
]=] wine_prefix_ready "${_pwmill_prefix_part}")
add_test(NAME wine_server_stopped COMMAND sh -c "/usr/lib/wine/wineserver64 -k || true")
set_tests_properties(wine_prefix_ready PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 1200
  LABELS windows)
set_tests_properties(wine_server_stopped PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS windows)
