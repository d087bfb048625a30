#include "quorvane/export/sqlite_export.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include <fmt/format.h>
#include <sqlite3.h>

#include "quorvane/export/record_json.hpp"
#include "quorvane/parallel/worker_pool.hpp"

namespace quorvane {

namespace {

/// An SQLite failure, carried out of the writer as its message.
struct SqliteError {
  std::string message;
};

class Database {
 public:
  explicit Database(const std::string& path) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw SqliteError{message};
    }
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close(db_); }

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw SqliteError{message};
    }
  }
  /// Closes the database; a failure to close (unfinished statements, a write
  /// that failed at the end) is an error too.
  void close() {
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) throw SqliteError{sqlite3_errmsg(db_)};
    db_ = nullptr;
  }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

/// A prepared INSERT, its values bound by position and run once per row.
class Insert {
 public:
  Insert(Database& db, const char* sql) : db_(db.handle()) {
    if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK) throw SqliteError{sqlite3_errmsg(db_)};
  }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;
  ~Insert() { sqlite3_finalize(statement_); }

  Insert& bind(std::int64_t value) { return check(sqlite3_bind_int64(statement_, ++column_, value)); }
  Insert& bind(double value) { return check(sqlite3_bind_double(statement_, ++column_, value)); }
  Insert& bind(std::string_view text) {
    return check(sqlite3_bind_text64(statement_, ++column_, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  Insert& bind_null() { return check(sqlite3_bind_null(statement_, ++column_)); }
  /// A JSON value of a record: integers, reals and texts as such, anything
  /// else (null aside) as its JSON text.
  Insert& bind(const Json& value) {
    if (value.is_null()) return bind_null();
    if (value.is_number_unsigned()) return bind(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return bind(value.get<std::int64_t>());
    if (value.is_number_float()) return bind(value.get<double>());
    if (value.is_boolean()) return bind(std::int64_t{value.get<bool>()});
    if (value.is_string()) return bind(std::string_view(value.get_ref<const std::string&>()));
    return bind(std::string_view(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }

  void run() {
    if (sqlite3_step(statement_) != SQLITE_DONE) throw SqliteError{sqlite3_errmsg(db_)};
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    column_ = 0;
  }

 private:
  Insert& check(int rc) {
    if (rc != SQLITE_OK) throw SqliteError{sqlite3_errmsg(db_)};
    return *this;
  }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int column_ = 0;
};

constexpr const char* SCHEMA = R"sql(
CREATE TABLE entries (ns TEXT NOT NULL, id INTEGER NOT NULL, kind TEXT NOT NULL, size INTEGER NOT NULL,
                      stored_size INTEGER NOT NULL, flags TEXT NOT NULL, source TEXT NOT NULL, PRIMARY KEY (ns, id));
CREATE TABLE refs (from_ns TEXT NOT NULL, from_id INTEGER NOT NULL, to_ns TEXT NOT NULL, to_id INTEGER NOT NULL,
                   how TEXT NOT NULL);
CREATE TABLE records (ns TEXT NOT NULL, id INTEGER NOT NULL, kind TEXT NOT NULL, json TEXT, error TEXT,
                      PRIMARY KEY (ns, id));
CREATE TABLE spells (id INTEGER NOT NULL, name TEXT, description TEXT, school INTEGER, icon_id INTEGER,
                     category INTEGER, bitfield INTEGER, base_mana INTEGER, base_range_constant INTEGER,
                     base_range_mod INTEGER, power INTEGER, spell_economy_mod INTEGER, formula_version INTEGER,
                     component_loss INTEGER, meta_spell_type INTEGER, meta_spell_id INTEGER, caster_effect INTEGER,
                     target_effect INTEGER, fizzle_effect INTEGER, recovery_interval INTEGER, recovery_amount INTEGER,
                     display_order INTEGER, non_component_target_type INTEGER, mana_mod INTEGER);
CREATE TABLE skills (id INTEGER NOT NULL, name TEXT, description TEXT, icon_id INTEGER, trained_cost INTEGER,
                     specialized_cost INTEGER, category INTEGER, chargen_use INTEGER, min_level INTEGER,
                     upper_bound REAL, lower_bound REAL, learn_mod REAL);
CREATE TABLE experience_levels (level INTEGER NOT NULL, xp INTEGER, skill_credits INTEGER);
)sql";

/// Indexes made after the rows are in: cheaper than keeping them up to date.
constexpr const char* INDEXES = R"sql(
CREATE INDEX refs_from ON refs (from_ns, from_id);
CREATE INDEX refs_to ON refs (to_ns, to_id);
CREATE INDEX spells_id ON spells (id);
CREATE INDEX skills_id ON skills (id);
)sql";

/// A table's rows from a decoded game table: the members of a map keyed by
/// id, each row's columns read by name.
struct KeyedTable {
  std::string_view record;  ///< decoder record name
  std::string_view map;     ///< the member holding the rows
  const char* insert;
  std::vector<std::string_view> columns;
};

const std::vector<KeyedTable>& keyed_tables() {
  static const std::vector<KeyedTable> tables = {
      {"SpellTable",
       "spells",
       "INSERT INTO spells VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
       {"name",
        "description",
        "school",
        "icon_id",
        "category",
        "bitfield",
        "base_mana",
        "base_range_constant",
        "base_range_mod",
        "power",
        "spell_economy_mod",
        "formula_version",
        "component_loss",
        "meta_spell_type",
        "meta_spell_id",
        "caster_effect",
        "target_effect",
        "fizzle_effect",
        "recovery_interval",
        "recovery_amount",
        "display_order",
        "non_component_target_type",
        "mana_mod"}},
      {"SkillTable",
       "skill_base_hash",
       "INSERT INTO skills VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
       {"name", "description", "icon_id", "trained_cost", "specialized_cost", "category", "chargen_use", "min_level",
        "upper_bound", "lower_bound", "learn_mod"}},
  };
  return tables;
}

/// One entry's record, decoded on a worker thread.
struct DecodedEntry {
  const RecordDecoder* decoder = nullptr;
  std::string json;   ///< compact qv dump JSON
  std::optional<DatError> error;  ///< when it could not be read or did not decode
  /// Kept only for the game tables that also fill relational tables.
  std::optional<Json> table;
};

DecodedEntry decode_entry(const Catalogue& stack, const ListedEntry& entry) {
  DecodedEntry out;
  const auto kind = kind_of(entry.ns, entry.file_id);
  out.decoder = kind ? decoder_for(*kind, entry.file_id) : nullptr;
  if (!out.decoder) return out;
  auto bytes = stack.resolver().get_file_by_key(ResourceKey{entry.ns, entry.file_id});
  if (!bytes) {
    out.error = std::move(bytes.error());
    return out;
  }
  auto json = out.decoder->decode(*bytes);
  if (!json) {
    out.error = std::move(json.error());
    return out;
  }
  out.json = json->dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto record = out.decoder->record;
  if (record == "XpTable" || std::ranges::any_of(keyed_tables(), [&](const auto& t) { return t.record == record; })) {
    out.table = std::move(*json);
  }
  return out;
}

void insert_game_table(Database& db, std::string_view record, const Json& json) {
  for (const auto& table : keyed_tables()) {
    if (table.record != record || !json.contains(std::string(table.map))) continue;
    Insert insert(db, table.insert);
    for (const auto& [key, row] : json.at(std::string(table.map)).items()) {
      insert.bind(static_cast<std::int64_t>(std::stoll(key)));
      for (const auto column : table.columns) {
        const auto it = row.find(column);
        if (it == row.end())
          insert.bind_null();
        else
          insert.bind(*it);
      }
      insert.run();
    }
  }
  if (record == "XpTable" && json.contains("character_level_xp_list") &&
      json.contains("character_level_skill_credit_list")) {
    Insert insert(db, "INSERT INTO experience_levels VALUES (?,?,?)");
    const auto& xp = json.at("character_level_xp_list");
    const auto& credits = json.at("character_level_skill_credit_list");
    for (std::size_t level = 0; level < xp.size(); ++level) {
      insert.bind(static_cast<std::int64_t>(level)).bind(xp[level]);
      if (level < credits.size())
        insert.bind(credits[level]);
      else
        insert.bind_null();
      insert.run();
    }
  }
}

}  // namespace

Result<Damage> write_sqlite(const Catalogue& stack, const ReferenceIndex& index, const std::string& path,
                            const SqliteOptions& options) {
  const auto& entries = index.entries();
  Damage damage;
  try {
    Database db(path);
    // The file is the caller's temporary until it is complete: a crash
    // leaves it to be discarded, so no journal is kept.
    db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -32768;");
    db.exec("BEGIN");
    db.exec(SCHEMA);
    {
      Insert insert(db, "INSERT INTO entries VALUES (?,?,?,?,?,?,?)");
      for (std::size_t position = 0; position < entries.size(); ++position) {
        const auto e = entries.at(position);
        KindNameBuffer spare;
        insert.bind(e.ns)
            .bind(std::int64_t{e.file_id})
            .bind(kind_name(e.kind, spare))
            .bind(static_cast<std::int64_t>(e.size))
            .bind(static_cast<std::int64_t>(e.stored_size))
            .bind(e.flags.text())
            .bind(std::string_view(stack.layers()[e.layer].path))
            .run();
      }
    }
    {
      Insert insert(db, "INSERT INTO refs VALUES (?,?,?,?,?)");
      for (std::size_t position = 0; position < entries.size(); ++position) {
        const auto e = entries.at(position);
        for (const auto& link : index.references(e.ns, e.file_id)) {
          insert.bind(e.ns)
              .bind(std::int64_t{e.file_id})
              .bind(std::string_view(link.ns))
              .bind(std::int64_t{link.id})
              .bind(to_string(link.how))
              .run();
        }
      }
    }
    // Records a batch at a time: while the workers decode one batch, the
    // batch before it is written in key order, so that neither the
    // decoding nor SQLite waits for the other; two batches are held at most.
    {
      Insert insert(db, "INSERT INTO records VALUES (?,?,?,?,?)");
      const WorkerPool pool(options.threads);
      // A batch is a few hundred entries, or fewer large ones: a record's
      // JSON takes two to three times its bytes (byte payloads in hex).
      constexpr std::size_t BATCH = 256;
      constexpr std::uint64_t BATCH_BYTES = 8 << 20;
      const auto decode_batch = [&](std::vector<DecodedEntry>& batch, std::size_t first) {
        std::size_t count = 0;
        for (std::uint64_t bytes = 0; count < BATCH && first + count < entries.size() && bytes < BATCH_BYTES; ++count) {
          bytes += entries.at(first + count).size;
        }
        batch.resize(count);
        pool.for_each(count, [&](unsigned, std::size_t i) { batch[i] = decode_entry(stack, entries.at(first + i)); });
      };
      const auto write_batch = [&](std::vector<DecodedEntry>& batch, std::size_t first) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
          auto& decoded = batch[i];
          if (!decoded.decoder) continue;
          const auto e = entries.at(first + i);
          KindNameBuffer spare;
          insert.bind(e.ns).bind(std::int64_t{e.file_id}).bind(kind_name(e.kind, spare));
          if (!decoded.error) {
            insert.bind(std::string_view(decoded.json)).bind_null();
          } else {
            const auto text = decoded.error->to_string();
            insert.bind_null().bind(std::string_view(text));
            damage.add({stack.layers()[e.layer].path, std::string(e.ns), e.file_id, std::move(*decoded.error)});
          }
          insert.run();
          if (decoded.table) insert_game_table(db, decoded.decoder->record, *decoded.table);
          decoded = {};
        }
        if (options.progress) options.progress(first + batch.size(), entries.size());
      };
      std::vector<DecodedEntry> writing, decoding;
      if (entries.size() != 0) decode_batch(writing, 0);
      for (std::size_t first = 0; first < entries.size();) {
        const auto following = first + writing.size();
        // A failed write ends the export once the decoding of the next
        // batch is done too.
        if (following < entries.size()) {
          pool.invoke([&] { write_batch(writing, first); }, [&] { decode_batch(decoding, following); });
        } else {
          write_batch(writing, first);
        }
        std::swap(writing, decoding);
        first = following;
      }
    }
    db.exec(INDEXES);
    db.exec("COMMIT");
    db.close();
  } catch (const SqliteError& e) {
    return std::unexpected(DatError::other(fmt::format("{}: {}", path, e.message)));
  }
  return damage;
}

}  // namespace quorvane
