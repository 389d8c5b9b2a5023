# The file layer: loading and saving under every failure a system call can
# report, through a replaceable set of calls.
mapfix_add_test(file_layer_test file_fault_test.cpp rewrite_fault_test.cpp large_file_test.cpp
                failing_system_calls.cpp
                LIBS mapfix_e2e_runner mapfix_fuzz_models)
