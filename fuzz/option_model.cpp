/*
 * Works out, for mapfix's fixed options, the messages validation should give and the answers the
 * queries should return. ModelOptionFaults walks the words once and formats each fault through the
 * three message helpers. ModelQueries checks nothing itself, so its answers count only for words
 * in which ModelOptionFaults finds no fault.
 */
#include "option_model.h"

namespace fuzz {
namespace {

std::string Invalid(std::size_t position, const std::string& item) {
  return "Invalid option at position " + std::to_string(position) + ": \"" + item + "\"";
}

std::string NoValueAllowed(std::size_t position, const std::string& name) {
  return "Option at position " + std::to_string(position) + " does not allow an argument: " + name;
}

std::string ValueNeeded(std::size_t position, const std::string& item) {
  return "Option at position " + std::to_string(position) + " needs an argument : " + item;
}

bool IsOption(const std::string& word) { return !word.empty() && word[0] == '-'; }

bool StartsWith(const std::string& word, const std::string& head) {
  return word.size() >= head.size() && word.compare(0, head.size(), head) == 0;
}

}  // namespace

std::vector<std::string> ModelOptionFaults(const TWords& words) {
  std::vector<std::string> faults;
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    // Kept because i moves on to the next word before any message is built.
    const std::size_t position = i;
    ++i;
    if (!IsOption(word)) continue;
    if (word == "-") {
      faults.push_back(Invalid(position, word));
    } else if (word[1] == '-') {
      // "help" takes no value, "map" needs one after "=", and "map:" is the
      // whole second entry, which counts as an option without a value.
      const std::size_t equals = word.find('=', 2);
      const bool has_value = equals != std::string::npos;
      // The first "=" ends the name: "--map=a=b" is map, and "--=x" has an empty name, reported as
      // invalid.
      const std::string name = word.substr(2, has_value ? equals - 2 : std::string::npos);
      if (name == "help" || name == "map:") {
        if (has_value) faults.push_back(NoValueAllowed(position, name));
      } else if (name == "map") {
        if (!has_value) faults.push_back(ValueNeeded(position, name));
      } else {
        faults.push_back(Invalid(position, name));
      }
    } else {
      // An empty word or one starting with '-', even a lone "-", cannot be the value.
      const bool next_is_value = i < words.size() && !words[i].empty() && !IsOption(words[i]);
      bool wants_value = false;
      for (std::size_t j = 1; j < word.size(); ++j) {
        if (word[j] == 'h') continue;
        if (word[j] == 'm') {
          wants_value = true;
          // Only the last letter can take the next word: "-hm x" has no fault, "-mh x" has one for
          // m.
          if (j != word.size() - 1 || !next_is_value) faults.push_back(ValueNeeded(position, "m"));
        } else {
          faults.push_back(Invalid(position, std::string(1, word[j])));
        }
      }
      if (wants_value && next_is_value) ++i;
    }
  }
  return faults;
}

TModelQueries ModelQueries(const TWords& words) {
  // On a valid line an option word is never a value, and each query matches
  // whole words only: "-h" or "--help", "-m" or "--map=...".
  TModelQueries answer;
  // Index 0 is the program name, so 0 can mean not seen. A later occurrence overwrites an earlier
  // one.
  std::size_t last_letter = 0;
  std::size_t last_long = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "-h" || words[i] == "--help") answer.help = true;
    if (words[i] == "-m") last_letter = i;
    if (StartsWith(words[i], "--map=")) last_long = i;
  }
  answer.map = last_letter != 0 || last_long != 0;
  // The letter form wins wherever it stands: "-m a --map=b" gives "a".
  if (last_letter != 0) {
    if (last_letter + 1 < words.size()) answer.map_value = words[last_letter + 1];
  } else if (last_long != 0) {
    // Skips the six characters of "--map=", so a bare "--map=" is present with an empty value.
    answer.map_value = words[last_long].substr(6);
  }
  return answer;
}

}  // namespace fuzz
