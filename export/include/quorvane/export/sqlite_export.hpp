#pragma once
// A stack written as an SQLite database, for questions asked in SQL:
//
//   entries(ns, id, kind, size, stored_size, flags, source)
//       one row per key the stack serves; `source` is the file that serves it
//   refs(from_ns, from_id, to_ns, to_id, how)
//       every link of the reference index; how is 'referenced' or 'mentioned'
//   records(ns, id, kind, json, error)
//       the decoded record of every entry of a kind that decodes, as qv dump's
//       JSON (compact), for SQLite's JSON functions; `error` is the
//       decoder's text, with json NULL, for an entry that does not decode
//   spells(id, name, description, school, icon_id, category, base_mana, power, ...)
//   skills(id, name, description, icon_id, trained_cost, specialized_cost, ...)
//   experience_levels(level, xp, skill_credits)
//       the rows of the spell, skill and experience tables
//
// Ids are integers (SQLite shows them in decimal: printf('0x%08X', id)
// gives the usual form). Every value goes in through bound parameters.

#include <string>

#include "quorvane/export/damage.hpp"
#include "quorvane/export/reference_index.hpp"

namespace quorvane {

struct SqliteOptions {
  /// Worker threads decoding records; 0 means one per core.
  unsigned threads = 0;
  PassProgress progress{};
};

/// Writes `stack`, which `index` was built from, into a new SQLite database
/// at `path`, which must be absent or an empty file. Records are decoded a
/// few hundred at a time, so memory stays bounded by the index and SQLite's
/// cache. An entry that cannot be read or does not decode gets its error
/// in `records` and is returned among the damage. A failure of SQLite is
/// DatError::Other with its reason; the file is then incomplete and the
/// caller's to discard.
Result<Damage> write_sqlite(const Catalogue& stack, const ReferenceIndex& index, const std::string& path,
                            const SqliteOptions& options = {});

}  // namespace quorvane
