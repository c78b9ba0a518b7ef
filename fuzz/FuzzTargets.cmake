# The fuzz targets, each `fuzz/<name>.cpp` with its seeds in `fuzz/corpus/<name>` and the inputs of
# fixed failures in `fuzz/regressions/<name>`: built with libFuzzer by the fuzz preset, as plain
# replay programs by every build with tests.
set(PWMILL_FUZZ_TARGETS fuzz_parse fuzz_integer_literal fuzz_quote)
