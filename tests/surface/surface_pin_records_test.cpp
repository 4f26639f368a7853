// Surface pin records: members left out when absent, empty or false; never written as null.
#include <gtest/gtest.h>

#include <cmath>

#include "voice_notes/note_index.h"
#include "analytics/entity_wiki/entity_match.h"
#include "surface/pins.h"
#include "transcriber/ner_entity.h"

namespace {

using namespace app_lib;
using app_lib::audio_notes::resurrect::NoteHit;
using app_lib::entity_match::EntityMatch;
using app_lib::surface::actor::SurfacePin;
using app_lib::transcriber::NerEntity;

TEST(SurfacePinRecords, WrittenForms) {
  SurfacePin pin{"Ann Lee", "person", 0.5f, 1700000000, "Slack", "#general", std::nullopt, {}};
  SurfacePin with_match = pin;
  with_match.match = EntityMatch{};
  SurfacePin with_notes = pin;
  with_notes.voice_notes = {{1, "Standup", 10}, {2, "Voice note", 20}};
  SurfacePin nan_score = pin;
  nan_score.p = std::nanf("");

  EntityMatch full;
  full.found = true;
  full.canonical_name = "Ann Lee";
  full.entity_type = "person";
  full.sources_count = 0;
  full.last_updated_unix = 1700000000;
  full.definition = "PM";
  full.key_facts_json = R"(["leads \"Q3\""])";
  full.related_json = "[]";
  full.aliases = {"Ann"};
  full.approximate = true;
  EntityMatch zero_sources;
  zero_sources.found = true;
  zero_sources.sources_count = 0;

  struct Row {
    std::string got;
    std::string_view expected;
  };
  const Row rows[] = {
      {surface::actor::serialize_pin(pin),
       R"({"text":"Ann Lee","class":"person","p":0.5,"ts":1700000000,"app":"Slack","window_title":"#general"})"},
      {surface::actor::serialize_pin(with_match),
       R"({"text":"Ann Lee","class":"person","p":0.5,"ts":1700000000,"app":"Slack","window_title":"#general","match":{"found":false}})"},
      {surface::actor::serialize_pin(with_notes),
       R"({"text":"Ann Lee","class":"person","p":0.5,"ts":1700000000,"app":"Slack","window_title":"#general",)"
       R"("voice_notes":[{"id":1,"title":"Standup","captured_at":10},{"id":2,"title":"Voice note","captured_at":20}]})"},
      {surface::actor::serialize_pin(nan_score),
       R"({"text":"Ann Lee","class":"person","p":null,"ts":1700000000,"app":"Slack","window_title":"#general"})"},
      {EntityMatch{}.write_json(), R"({"found":false})"},
      {zero_sources.write_json(), R"({"found":true,"sources_count":0})"},
      {full.write_json(),
       R"({"found":true,"canonical_name":"Ann Lee","entity_type":"person","sources_count":0,"last_updated_unix":1700000000,)"
       R"("definition":"PM","key_facts_json":"[\"leads \\\"Q3\\\"\"]","related_json":"[]","aliases":["Ann"],"approximate":true})"},
      {json::to_text(transcriber::NerEntity{"Berlin", "location", 0.25f, std::nullopt}),
       R"({"text":"Berlin","class":"location","p":0.25})"},
      {json::to_text(transcriber::NerEntity{"Berlin", "location", 0.6f, EntityMatch{}}),
       R"({"text":"Berlin","class":"location","p":0.6,"match":{"found":false}})"},
      {audio_notes::resurrect::serialize_note_hit({-3, "", 0}), R"({"id":-3,"title":"","captured_at":0})"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected);
}

}  // namespace
