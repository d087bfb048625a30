// qv query: the world queries (quorvane/export/world_query.hpp) from the
// command line, one answer a line.
//   qv query FILE [--source F] ground X Y
//   qv query FILE [--source F] cell X Y Z
//   qv query FILE [--source F] ray OX OY OZ DX DY DZ [--max M]
//   qv query FILE [--source F] sight AX AY AZ BX BY BZ
//   qv query FILE [--source F] sphere X Y Z R
//   qv query FILE [--source F] --batch QUERIES|-      one query a line, answers streamed
// --json prints each answer as the library's JSON (one object a line).

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "output.hpp"
#include "qv.hpp"
#include "sources.hpp"
#include "quorvane/export/world_query.hpp"
#include "quorvane/export/world_query_json.hpp"

namespace qv {

using namespace quorvane;

namespace {

struct QueryCommand {
  std::string file;
  std::vector<std::string> sources;
  std::vector<std::string> words;
  std::optional<std::string> batch;
  double max_distance = 1000.0;
  std::uint32_t factor = 1;
  bool json = false;
};

double number(const std::string& word) {
  double value = 0;
#if defined(__cpp_lib_to_chars)
  const auto* end = word.data() + word.size();
  const auto [ptr, error] = std::from_chars(word.data(), end, value);
  const bool whole = error == std::errc() && ptr == end;
#else
  // Standard libraries without floating-point from_chars.
  char* end = nullptr;
  errno = 0;
  value = std::strtod(word.c_str(), &end);
  const bool whole = !word.empty() && errno == 0 && end == word.c_str() + word.size();
#endif
  if (!whole || !std::isfinite(value)) fail(fmt::format("'{}' is not a number", word));
  return value;
}

/// The numbers of a query after its name: exactly `count`, or `count` and
/// one optional more.
std::vector<double> numbers(const std::vector<std::string>& words, std::size_t count, bool one_optional,
                            std::string_view usage) {
  const auto given = words.size() - 1;
  if (given != count && !(one_optional && given == count + 1)) {
    fail(fmt::format("{} takes {} numbers: {}", words[0], count, usage));
  }
  std::vector<double> out;
  for (std::size_t i = 1; i < words.size(); ++i) out.push_back(number(words[i]));
  return out;
}

std::string hex(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

std::string owner_text(const HitOwner& o) {
  switch (o.kind) {
    case HitKind::Terrain:
      return fmt::format("terrain {} triangle {}", hex(o.landblock), o.polygon);
    case HitKind::Cell:
      return fmt::format("cell {} polygon {}", hex(o.cell), o.polygon);
    case HitKind::Object:
      return fmt::format("object {} (static {} of cell {}) part {} mesh {} polygon {}", hex(o.object), o.object_index,
                         hex(o.cell), o.part, hex(o.mesh), o.polygon);
  }
  return {};
}

/// One query's answer, as a line of text or of JSON, with the records it
/// could not read as warnings on stderr.
class Answerer {
 public:
  Answerer(const QueryCommand& options, const World& world) : options_(options), reader_(world.reader()) {}

  std::string answer(const std::vector<std::string>& words) {
    if (words.empty()) fail("an empty query: give ground, cell, ray, sight or sphere");
    const auto& name = words[0];
    if (name == "ground") {
      const auto n = numbers(words, 2, false, "ground X Y");
      const auto a = reader_.ground(n[0], n[1]);
      warn(a.unread);
      if (options_.json) return to_json(a).dump();
      if (!a.ground) return "no ground";
      const auto& g = *a.ground;
      return fmt::format("ground {} normal {} {} {} type {} road {} scenery {} landblock {} cell {}", g.z, g.normal.x,
                         g.normal.y, g.normal.z, g.terrain_type, g.road, g.scenery, hex(g.landblock), hex(g.outdoor_cell));
    }
    if (name == "cell") {
      const auto n = numbers(words, 3, false, "cell X Y Z");
      const auto a = reader_.cell_at(n[0], n[1], n[2]);
      warn(a.unread);
      if (options_.json) return to_json(a).dump();
      return a.cell ? fmt::format("cell {}", hex(*a.cell)) : "outdoors";
    }
    if (name == "ray") {
      const auto n = numbers(words, 6, true, "ray OX OY OZ DX DY DZ [MAX]");
      const auto a = reader_.raycast({n[0], n[1], n[2]}, {n[3], n[4], n[5]}, n.size() > 6 ? n[6] : options_.max_distance);
      warn(a.unread);
      if (options_.json) return to_json(a).dump();
      if (!a.hit) return "no hit";
      const auto& h = *a.hit;
      return fmt::format("hit {} at {} {} {} normal {} {} {} {}", h.distance, h.point.x, h.point.y, h.point.z,
                         h.normal.x, h.normal.y, h.normal.z, owner_text(h.owner));
    }
    if (name == "sight") {
      const auto n = numbers(words, 6, false, "sight AX AY AZ BX BY BZ");
      const auto a = reader_.line_of_sight({n[0], n[1], n[2]}, {n[3], n[4], n[5]});
      warn(a.unread);
      if (options_.json) return to_json(a).dump();
      return a.clear ? "clear" : "blocked";
    }
    if (name == "sphere") {
      const auto n = numbers(words, 4, false, "sphere X Y Z R");
      const auto a = reader_.overlap_sphere({n[0], n[1], n[2]}, n[3]);
      warn(a.unread);
      if (options_.json) return to_json(a).dump();
      std::string text = fmt::format("touches {}", a.touched.size());
      for (const auto& o : a.touched) text += "\n  " + owner_text(o);
      return text;
    }
    fail(fmt::format("unknown query '{}': give ground, cell, ray, sight or sphere", name));
  }

 private:
  void warn(const std::vector<Unread>& unread) const {
    for (const auto& u : unread) {
      std::fprintf(stderr, "qv: warning: %s: %s: %s\n", options_.file.c_str(), hex(u.id).c_str(),
                   one_line(u.error).c_str());
    }
  }

  const QueryCommand& options_;
  WorldReader reader_;
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

/// Answers each query line of `in` as it comes. A line that is not a query
/// gets an error line in its place ("error: ..." or {"error": ...}) and the
/// others go on; the command then fails.
void run_batch(const QueryCommand& options, Answerer& answerer, std::istream& in, const std::string& label) {
  std::size_t failed = 0, line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    const auto words = split(line);
    if (words.empty() || words[0].starts_with('#')) continue;
    try {
      qv::print("{}\n", answerer.answer(words));
    } catch (const ToolError& e) {
      ++failed;
      const auto text = fmt::format("{}:{}: {}", label, line_number, e.what());
      qv::print("{}\n", options.json ? nlohmann::json{{"error", text}}.dump() : "error: " + text);
    }
    // Streamed: each answer reaches a reading script before the next query is read.
    flush_stdout();
  }
  if (in.bad()) fail(system_error_text(label, errno));
  if (failed > 0) fail(fmt::format("{}: {} of {} lines were not queries", label, failed, line_number));
}

void run_query(const QueryCommand& options) {
  if (options.batch.has_value() == !options.words.empty()) {
    throw CLI::ValidationError("QUERY", "give either one query or --batch FILE");
  }
  const auto stack = open_stack(options.file, options.sources);
  auto world = World::create(stack.resolver, WorldOptions{.terrain_factor = options.factor});
  if (!world) fail(fmt::format("{}: {}", options.file, world.error().to_string()));
  Answerer answerer(options, *world);
  if (!options.batch) {
    qv::print("{}\n", answerer.answer(options.words));
    return;
  }
  if (*options.batch == "-") return run_batch(options, answerer, std::cin, "stdin");
  std::ifstream in(*options.batch);
  if (!in) fail(system_error_text(*options.batch, errno));
  run_batch(options, answerer, in, *options.batch);
}

}  // namespace

void register_query_command(CLI::App& app) {
  auto options = std::make_shared<QueryCommand>();
  auto* query = app.add_subcommand("query", "Ask the world: ground height, the cell at a point, what a ray hits");
  query->footer(
      "Queries (world metres: landblock XXYY spans x from 0xXX * 192, y from 0xYY * 192; z up):\n"
      "  ground X Y                   terrain height, normal, type, road, scenery, landblock and cell\n"
      "  cell X Y Z                   the interior cell holding the point, or outdoors\n"
      "  ray OX OY OZ DX DY DZ        the first terrain, cell or object polygon hit within --max\n"
      "  sight AX AY AZ BX BY BZ      clear, or blocked by anything between the points\n"
      "  sphere X Y Z R               the polygons within R of the point\n"
      "Put -- before a query whose first number is negative. --batch reads one query a line\n"
      "(a ray's line may end in its own MAX; lines starting with # are skipped) and prints\n"
      "each answer as soon as it is known. Records that cannot be read are warned about on\n"
      "stderr and the answer is made from the rest.");
  query->add_option("FILE", options->file, "the cell database (or an archive holding eor/cell)")->required();
  query->add_option("QUERY", options->words, "the query and its numbers");
  query->add_option("--source", options->sources, "further files stacked below FILE (the portal database)");
  query->add_option("--batch", options->batch, "a file of queries, one a line, or - for standard input");
  query->add_option("--max", options->max_distance, "how far a ray looks, in metres (default 1000)")
      ->check(CLI::PositiveNumber);
  query->add_option("--factor", options->factor,
                    fmt::format("terrain subdivision factor, 1 (the control grid, default) to {}", MAX_WORLD_TERRAIN_FACTOR))
      ->check(CLI::Range(1u, MAX_WORLD_TERRAIN_FACTOR));
  query->add_flag("--json", options->json, "print each answer as JSON");
  query->callback([options] { run_query(*options); });
}

}  // namespace qv
