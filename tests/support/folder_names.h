// What a test reads of a folder that mapfix may have written to.
#pragma once

#include <string>
#include <vector>

namespace mapfix_test {

// The names of the entries in the folder, sorted; none where there is no
// such folder, as when a run made nothing there.
std::vector<std::string> NamesIn(const std::string& folder);

}  // namespace mapfix_test
