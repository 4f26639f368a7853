#pragma once
// SQL fragments for walking the entities_json lists of episode notes and voice notes. One stored
// value that is not valid JSON, or an element that is not an object, must not fail a whole query:
// such a list walks as empty and such an element has no name.
//
//   "FROM episode_expansions ee, " ORVO_SAFE_JSON_EACH("ee.entities_json") " AS e WHERE "
//   ORVO_MENTION_NAME " = ?1"

// json_each over a column, or over an empty list when the column is not valid JSON.
#define ORVO_SAFE_JSON_EACH(COL) "json_each(CASE WHEN json_valid(" COL ") THEN " COL " ELSE '[]' END)"
// The element's "name" when the element is an object and the name is text, else NULL.
#define ORVO_MENTION_NAME \
  "(CASE WHEN e.type = 'object' AND json_type(e.value, '$.name') = 'text' THEN json_extract(e.value, '$.name') END)"
// The element's "note" when the element is an object, else NULL.
#define ORVO_MENTION_NOTE "(CASE WHEN e.type = 'object' THEN json_extract(e.value, '$.note') END)"
