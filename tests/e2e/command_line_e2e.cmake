mapfix_add_test(command_line_e2e_test command_line_e2e_test.cpp console_failure_e2e_test.cpp
                raise_address_e2e_test.cpp
                LIBS mapfix_test_support)
