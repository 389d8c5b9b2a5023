# The line list's text conversion and line access, the string replace, and
# the passes that share a large text among threads.
mapfix_add_test(line_list_test
  string_list_test.cpp
  replace_all_test.cpp
  line_split_model_test.cpp
  sliced_text_test.cpp
  LIBS mapfix_fuzz_models
)
