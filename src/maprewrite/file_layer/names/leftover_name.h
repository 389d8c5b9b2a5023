// The name a new file has beside the file it is to replace, on every
// system: ".NAME.TAG" for the file NAME, six letters or digits, ".tmp".
// A later run trusts a leftover only by what points to it, and then only
// under a name of this form for the file it was made for, so the form is
// written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// Keeps ".NAME.mapfix-XXXXXX.tmp" within the 255 characters a name may have.
inline constexpr std::size_t kMaxNameStem = 200;
inline constexpr std::size_t kSuffixSize = 6;
inline constexpr std::string_view kLeftoverExtension = ".tmp";
// Names tried, each taken by another file meanwhile, before a run gives up.
inline constexpr int kMaxAttempts = 100;

// kSuffixSize letters or digits, different for every call. They need not
// be unpredictable: an existing name makes the attempt fail, and the next
// one differs. The process's id keeps two runs started together apart.
[[nodiscard]] std::string UniqueSuffix(std::uint64_t process_id);

// ".NAME.TAG", NAME cut to kMaxNameStem characters.
template <typename Char>
[[nodiscard]] std::basic_string<Char> LeftoverStem(std::basic_string_view<Char> name,
                                                   std::basic_string_view<Char> tag) {
  std::basic_string<Char> stem(1, Char('.'));
  stem += name.substr(0, kMaxNameStem);
  stem += Char('.');
  stem += tag;
  return stem;
}

// The stem, the suffix and the extension.
template <typename Char>
[[nodiscard]] std::basic_string<Char> LeftoverName(const std::basic_string<Char>& stem,
                                                   std::string_view suffix) {
  std::basic_string<Char> name = stem;
  for (const char c : suffix) name += Char(c);
  for (const char c : kLeftoverExtension) name += Char(c);
  return name;
}

// Whether name is one that LeftoverName could have given for the stem.
template <typename Char>
[[nodiscard]] bool IsLeftoverName(std::basic_string_view<Char> name,
                                  std::basic_string_view<Char> stem) {
  if (name.size() != stem.size() + kSuffixSize + kLeftoverExtension.size() ||
      !name.starts_with(stem)) {
    return false;
  }
  for (std::size_t i = 0; i < kLeftoverExtension.size(); ++i) {
    if (name[stem.size() + kSuffixSize + i] != Char(kLeftoverExtension[i])) return false;
  }
  for (const Char c : name.substr(stem.size(), kSuffixSize)) {
    const bool digit = c >= Char('0') && c <= Char('9');
    const bool letter = (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace fw
