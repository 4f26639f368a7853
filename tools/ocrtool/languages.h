#pragma once
// Maps the requested language tags to the recogniser's language names.
#include <functional>
#include <string>
#include <vector>

namespace ocrtool {

// Tesseract's name for one BCP 47 tag, by its language part ("ru-RU" -> "rus", "zh-Hant" ->
// "chi_tra"); a tag that already is a Tesseract name ("deu", "chi_sim") is kept. "" when the tag
// holds anything but letters, digits, '-' and '_'.
std::string tesseract_name(const std::string& tag);

// The "+"-joined language list for Tesseract, in request order and without repeats. Tags whose data
// is not installed are dropped (a language choice is never an error); when none is left the
// default pair "rus+eng" is used.
std::string tesseract_languages(const std::vector<std::string>& tags,
                                const std::function<bool(const std::string&)>& installed);

// The Latin-script languages of a "+"-joined list, "+"-joined, when the list also holds a
// Cyrillic-script one; "" otherwise. A line read with both in play may come out in look-alike
// letters of the wrong script ("MAX" as Cyrillic "МАХ"); reading it again with these alone
// settles which script it is.
std::string latin_when_mixed_with_cyrillic(const std::string& languages);

// True when the UTF-8 text holds a Cyrillic letter.
bool has_cyrillic(const std::string& text);

}  // namespace ocrtool
