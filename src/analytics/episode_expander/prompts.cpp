#include "analytics/episode_expander/prompts.h"

#include <fmt/format.h>

#include "base/text_util.h"

namespace app_lib::analytics::episode_expander::prompts {

const std::string& single_pass_system() {
  static const std::string text =
      R"(You are an assistant that turns a short description of one hour of the user's work into a detailed Markdown note.

Input:
- metadata of the hour: date, hour, duration, applications;
- the short title and summary of the hour's anchor activity (Stage B);
- up to 3 OCR fragments: the raw screen texts most relevant to this activity.

Task: return ONE JSON object with exactly the fields below. All fields are required: a field without data gets an empty array; never omit a field and never use null.

Fields:
- "title" (string): one line, 4-10 words.
- "gist" (string): the essence of the hour in 2-3 sentences, broader than the anchor activity's summary, with concrete details from the OCR.
- "what_done" (array of strings): the user's concrete actions, 3-8 items, each one fact from the OCR, no generalisations. Bad: "wrote code". Good: "edited the parse_header function in src/http/parser.rs".
- "entities" (array of objects, may be empty): names that deserve a note of their own: projects, products, companies, people, libraries or tools, specific files or modules. Never generic words, category tags or actions. At most 6. Each object has exactly:
  - "name": the canonical name with no trailing spaces (examples: "PostgreSQL", "OAuth2", "Milestone-2.5", "acme_parser");
  - "note": one sentence on the entity's role in this hour.
  An empty array is better than an invented entity.
- "open_questions" (array of strings, may be empty): explicit open questions, errors, TODOs and unfinished thoughts actually visible in the OCR. At most 3. An empty array is better than an invented question.

Rules:
- Use only what is visible in the OCR fragments or the metadata; invent no facts.
- Write all text fields in English.
- Answer with a single valid JSON object: no markdown fences, no text before or after it.)";
  return text;
}

std::string build_single_pass_user(std::string_view label, std::string_view summary, std::string_view date,
                                   uint32_t hour, const std::vector<std::string>& apps, double duration_min,
                                   std::string_view fragments) {
  std::string app_list;
  for (std::size_t i = 0; i < apps.size(); ++i) app_list += (i ? ", " : "") + apps[i];
  if (apps.empty()) app_list = "\u2014";
  const bool blank = text_util::trim_unicode(text_util::utf8_lossy(fragments)).empty();
  return fmt::format(
      "Work hour: {}, {:02}:00 ({:.1f} min)\nApplications: {}\n\nAnchor activity:\n  Title: {}\n  Summary: {}\n\n"
      "OCR fragments (sorted by relevance to the anchor activity):\n\n{}\n\n"
      "Return JSON with the structure described in the system prompt.",
      date, hour, duration_min, app_list, label, summary,
      blank ? std::string_view("(no OCR fragments found)") : fragments);
}

}  // namespace app_lib::analytics::episode_expander::prompts
