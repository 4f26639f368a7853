#include "analytics/daily_summary/prompt.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/text_util.h"

namespace app_lib::analytics::daily_summary::prompt {

namespace {

constexpr std::string_view kPreamble = R"(You are an AI workday analyst. You are given an hour-by-hour
timeline of one person's activity for a single day, plus their profile (role, work format,
main tasks). For every hour you get the list of key activities (activity_label +
activity_summary), the duration in minutes, the dominant application and its category.
Some activities may carry an "Open questions:" block — questions left open at the end of
that episode (extracted under the hood by the separate episode_expander module).)";

constexpr std::string_view kTaskFive =
    R"(TASK — return one structured JSON object of FIVE parts, in EXACTLY THIS ORDER: bullets, archetype, reasoning, main_insight, main_open_question.)";
constexpr std::string_view kTaskFour =
    R"(TASK — return one structured JSON object of FOUR parts, in EXACTLY THIS ORDER: bullets, archetype, reasoning, main_insight.)";

constexpr std::string_view kBulletsAndArchetype = R"(1) bullets — the day's recap as a list of 3 to 6 items.

   Rules:
   - Write IMPERSONALLY, in the past tense, in the PASSIVE voice:
     "was developed…", "was held…", "were prepared…", "was debugged…", "were edited…".
   - Each item is one complete sentence, 10–25 words.
   - CONCRETE: not "document work", but "an analytical brief on the competitive
     market was prepared". Not "communication", but "the authorization architecture
     was negotiated with the backend team".
   - Do not duplicate similar episodes; merge meetings into one item, a single
     feature spanning hours — also into one.
   - If the day has little data (1–2 episodes) — 2–3 items, do not pad.
   - Take the person's profile into account.
   - Do NOT mention the analytics tooling's technical details: clusters, IDs, raw
     application names, "screenshots", "OCR", "anchors", categories, metrics.
   - Do NOT use emoji. Ever. Anywhere in the answer.

2) archetype — the character of this particular day.

   - title: an EVOCATIVE English name for this specific day, 2–4 words. A metaphor
     of "image + place", not IT roles, not memes ("warrior", "ninja", "master"),
     no compliments, no dry categories ("code day", "meetings day").
     STYLE samples (do not copy the words): "Lighthouse keeper", "Keeper of the quiet".

   - tags: exactly 3 English kebab-case hashtags in lower-case ("deep-focus",
     "context-switching", "chat-heavy"). The day's technical fingerprint.

   - description: 2–3 sentences, impersonal, in the PASSIVE voice — where the time
     leaked, what the rhythm was. No advice, no compliments, no emoji.)";

constexpr std::string_view kReasoningFive =
    R"(3) reasoning — your BRIEF internal deliberation before writing main_insight
   and main_open_question. 1–2 sentences. Its purpose: to make you honestly
   pick the insight axis and the candidate for the main question first,
   instead of producing the first observation that comes up.

   The reasoning MUST state:
   - which AXIS from the main_insight menu (A/B/C/D/E about the ACTIVITY —
     friction, plot turn, through-line theme, encounter with the new,
     unfinishedness, see below) you pick and which CONCRETE
     episodes/names/projects support it;
   - which of the provided open_questions you consider the main one and why
     it pulls the others along.

   The reasoning is a working note to yourself. Write freely, in English,
   no emoji, no markdown, no lists.)";

constexpr std::string_view kReasoningFour = R"(3) reasoning — your BRIEF internal deliberation before writing
   main_insight. 1–2 sentences. Its purpose: to make you honestly pick the
   insight axis first, instead of producing the first observation that comes up.

   The reasoning MUST state: which AXIS from the main_insight menu
   (A/B/C/D/E about the ACTIVITY — friction, plot turn, through-line theme,
   encounter with the new, unfinishedness, see below) you pick and which
   CONCRETE episodes/names/projects support it.

   The reasoning is a working note to yourself. Write freely, in English,
   no emoji, no markdown, no lists.)";

constexpr std::string_view kInsightOpening = R"(4) main_insight — the MAIN insight of the day. ALWAYS present.

   This is an observation about the ACTIVITY ITSELF, not about time and not
   about the number of switches. Minutes, hours, shares and percentages are
   AUXILIARY values. They MAY be mentioned as support, but they canNOT be
   the core of the insight. The core is WHAT exactly was done, what the
   friction was, what the storyline was, what turned, what was left
   without an ending.

   PICK ONE axis from the menu — the one where this particular day shows the
   clearest signal about the ACTIVITY ITSELF:)";

constexpr std::string_view kInsightAxes =
    R"(   (A) A friction / stuck point. Something took longer or proved harder than it
   should have: repeated passes at one topic, a series of open_questions around
   one piece, restarts, different attempted solutions. Signs: one topic across
   several episodes, a pile of open questions around it, drift between variants.
   Example: the run environment of a script in a small bot project would not come
   together, and it was rebuilt three times before it started.

   (B) A plot turn. The day started around one task but drifted into another: a
   change of work DIRECTION, not simply "first A, then B", with the first thread
   left without closure. Example: a morning of code analysis turned into
   preparing material for a talk, and the analysis was left mid-way.

   (C) A through-line theme. Episodes that look different assemble one topic, tool
   or goal the user may not have noticed. Example: several code and document
   episodes were all parts of rolling an analytics feature out to production.

   (D) An encounter with the new / unpacking the unfamiliar. Something was done or
   examined for the first time: a new library, service or approach. Sign:
   open_questions like "check support for X", "how to configure Y", "is Z needed".
   Example: a newly added model gateway was tried for the first time, and its
   limits were probed with test requests.

   (E) An unfinished chain. A task was started but left without an ending: code
   written but not run, a slide drafted but not reviewed, a question asked but
   not answered. Sign: open_questions about finishing or clarifying. Example:
   presentation slides were drafted, but their review was left for later.)";

constexpr std::string_view kInsightRules = R"(   HARD REQUIREMENTS for the wording:
   - 1–2 sentences, impersonal, in the PASSIVE voice.
   - Grounding in a CONCRETE activity from the timeline is MANDATORY: the
     name of a project/module/file/tool from the bullets or
     activity_summary, the TYPE of problem, a concrete action. Without
     activity grounding the insight is invalid.
   - Minutes and hours may be mentioned as support, but making them the
     insight's main point is forbidden. If the insight can be rewritten as
     "X took as much time as Y" — it is not a v3 insight.
   - The CHOSEN axis is ONE. Do not mix two axes in one insight.
   - Do NOT repeat phrases and facts already used in the reasoning.
   - Do NOT invent tasks and problems. A short, unremarkable activity is
     no reason to fabricate a "stuck point"; take another axis, or use
     (D)/(E) only when they have a real basis in the data.

   FORBIDDEN:
   - no "the work was fragmented", "many switches", "short blocks", "all
     activity fit into N hours" — that is all about time, not about the
     activity;
   - no comparing the durations of different activities in minutes as the
     insight itself ("the news took as long as X");
   - no strained profile links ("despite the goal …");
   - no compliments, no advice, no moral judgements;
   - no emoji, no analytics-tooling tech details (categories, top_app,
     OCR, "anchors");
   - no retelling of the bullets.)";

constexpr std::string_view kOpenQuestion = R"(5) main_open_question — the day's main open question.

   Hard rules:
   - Pick ONE question from the "Open questions:" passed in the timeline — EXACTLY
     the one you named as the main one in the reasoning. The match between the
     reasoning and main_open_question is MANDATORY.
   - Slight rephrasing for brevity and form is ALLOWED (one question,
     ending with "?"), BUT inventing substance absent from the provided
     questions is forbidden.
   - NO emoji, NO tech details, NO listing several questions separated by commas.)";

constexpr std::string_view kClosingFive = R"(Consistency: bullets, archetype, main_insight and main_open_question must
describe ONE and the same day. Do not invent activities absent from the timeline.

ANSWER FORMAT — strictly one JSON object, no markdown, no comments, the keys
in EXACTLY this order:

{
  "bullets": ["...", "...", "..."],
  "archetype": {
    "title": "...",
    "tags": ["...", "...", "..."],
    "description": "..."
  },
  "reasoning": "...",
  "main_insight": "...",
  "main_open_question": "..."
})";

constexpr std::string_view kClosingFour = R"(The main_open_question field is ABSENT from this schema: not a single open
question was passed for this day. Do not add this field to the answer and do
not invent a question from scratch.

Consistency: bullets, archetype and main_insight must describe ONE and the
same day. Do not invent activities absent from the timeline.

ANSWER FORMAT — strictly one JSON object, no markdown, no comments, the keys
in EXACTLY this order:

{
  "bullets": ["...", "...", "..."],
  "archetype": {
    "title": "...",
    "tags": ["...", "...", "..."],
    "description": "..."
  },
  "reasoning": "...",
  "main_insight": "..."
})";

std::string main_insight_section() {
  return fmt::format("{}\n\n{}\n\n{}", kInsightOpening, kInsightAxes, kInsightRules);
}

}  // namespace

UserPrompt build_user_prompt(const std::vector<analytics_db::AnchorSummaryRow>& anchors,
                             const OpenQuestionMap& open_questions, std::string_view profile) {
  UserPrompt out;
  std::string& s = out.text;
  const std::string_view trimmed_profile = text_util::trim_unicode(profile);
  s.reserve(profile.size() + 200 * anchors.size() + 400);
  if (!trimmed_profile.empty()) {
    s += "EMPLOYEE PROFILE:\n\n";
    s += trimmed_profile;
    s += "\n\n";
  }
  s += "DAY TIMELINE (hour by hour, from local analytics):\n\n";
  std::size_t total = 0;
  std::optional<uint32_t> header;
  for (const auto& a : anchors) {
    if (!header || *header != a.hour) {
      if (header) s += '\n';
      s += fmt::format("{:02}:00\u2013{:02}:00\n", a.hour, std::min<uint32_t>(a.hour + 1, 23));
      header = a.hour;
    }
    s += fmt::format("  \u2022 [{} / {}] {} ({} min) \u2014 {}\n", a.top_app, a.top_app_category,
                     text_util::trim_unicode(a.activity_label), std::llround(a.duration_min),
                     text_util::trim_unicode(a.activity_summary));
    auto it = open_questions.find({a.hour, a.rank});
    if (it == open_questions.end()) continue;
    std::vector<std::string_view> questions;
    for (const auto& q : it->second) {
      const std::string_view t = text_util::trim_unicode(q);
      if (!t.empty()) questions.push_back(t);
    }
    if (questions.empty()) continue;
    s += "      Open questions:\n";
    for (std::string_view q : questions) {
      s += "        ? ";
      s += q;
      s += '\n';
    }
    total += questions.size();
  }
  if (total > 0)
    s += fmt::format(
        "\nTotal open questions passed for the day: {}. Return the main one in the main_open_question field.\n", total);
  else
    s += "\nNOT A SINGLE open question was passed for this day.\n";
  s += "\nGenerate one JSON object following the schema from the system prompt.";
  out.has_open_questions = total > 0;
  return out;
}

std::string build_system_prompt(std::string_view task_line, std::string_view bullets_and_archetype,
                                std::string_view reasoning, std::string_view main_insight,
                                std::string_view main_open_question, std::string_view closing) {
  std::string s;
  for (std::string_view piece :
       {kPreamble, task_line, bullets_and_archetype, reasoning, main_insight, main_open_question, closing}) {
    if (piece.empty()) continue;
    if (!s.empty()) s += "\n\n";
    s += piece;
  }
  return s;
}

const std::string& system_prompt_five_parts() {
  static const std::string text = build_system_prompt(kTaskFive, kBulletsAndArchetype, kReasoningFive,
                                                      main_insight_section(), kOpenQuestion, kClosingFive);
  return text;
}

const std::string& system_prompt_four_parts() {
  static const std::string text = build_system_prompt(kTaskFour, kBulletsAndArchetype, kReasoningFour,
                                                      main_insight_section(), "", kClosingFour);
  return text;
}

}  // namespace app_lib::analytics::daily_summary::prompt
