# The line list's text conversion and line access, and the string replace.
mapfix_add_test(line_list_test
  string_list_test.cpp
  replace_all_test.cpp
  line_split_model_test.cpp
)
