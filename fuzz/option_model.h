// A model of mapfix's own command line (short spec "hm:", long spec
// "help map:", prefix "-"), written from the rules for these two specs
// alone rather than for any spec, so that it shares no code or shape with
// the grammar it is held against.
#pragma once

#include <string>
#include <vector>

namespace fuzz {

// Element 0 names the program and is skipped, as in the real vector.
using TWords = std::vector<std::string>;

// The message of every fault, in the order validation meets them.
[[nodiscard]] std::vector<std::string> ModelOptionFaults(const TWords& words);

struct TModelQueries {
  bool help = false;
  bool map = false;
  std::string map_value;
};

// What the option queries must answer once the command line has no fault.
[[nodiscard]] TModelQueries ModelQueries(const TWords& words);

}  // namespace fuzz
