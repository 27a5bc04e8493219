// What the history's files share of the table of passes: its columns as
// read, a row as an entry, the pruning of old passes. For history_*.cpp
// alone; the rooms above use history.h. Below the store: it knows the
// history's types and the database file, nothing of the store.
#pragma once

#include "history_types.h"
#include "platform/sqlite_db.h"

namespace history::table {

extern const char* const columns;
// A pass's mode and result as the table keeps them.
const char* mode_key(Mode m);
const char* result_key(Result r);
// The counts a pass writes each round and at its end, as ?2 to ?5 after its
// id (?1), to be followed by more of the statement.
extern const char* const set_counts;
sql::Statement& bind_counts(sql::Statement& s, long long id, const Counts& counts);
Entry entry_of(const sql::Statement& row);
// Passes that began more than kept_for ago go, with what they touched.
void prune(sql::Database& db, Time now);

}  // namespace history::table
