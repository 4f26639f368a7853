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

// The languages of a "+"-joined list that are not in `taken` (another such list), "+"-joined.
std::string languages_other_than(const std::string& languages, const std::string& taken);

// True when the UTF-8 text holds a Cyrillic letter.
bool has_cyrillic(const std::string& text);

// One line as first read, and its reading with the Latin languages alone when it was read again
// and that reading was not kept ("" otherwise).
struct LineReading {
  std::string text;
  std::string latin;
};

// Settles the script of words read in Cyrillic letters that all have Latin twins ("ОК", "МАХ",
// "сом"): written in Latin inside a word that also has Latin letters, on a line whose other
// words are mostly Latin, and on a line of such words alone when the page's words are mostly
// Latin. The Latin reading's word is taken where it is the same word (it knows the letter case);
// otherwise each letter becomes its twin. Words with a letter that has no Latin twin, and lines
// or pages that are mostly Cyrillic, stay as read.
void settle_look_alikes(std::vector<LineReading>& lines);

// A word's letters written with their Latin twins; Cyrillic letters without one stay.
std::string latin_twins(const std::string& word);

}  // namespace ocrtool
