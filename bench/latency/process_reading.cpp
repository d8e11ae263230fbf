/*
 * Rebuilds a run_report from the JSON text of one run, so that its figures can be used as if just
 * measured. read_process_run parses the text and hands the tree to four readers in turn: the
 * machine and plan, the kernel lines, the calibration chains, then the comparisons. They share the
 * report and its running totals, each appending after what the one before it left, so their order
 * is fixed. Names, counts and copies come from this build's own tables and the file is only
 * checked against them, while the measured figures come from the file. The first mismatch stops
 * the reading and leaves the report partly filled.
 */
#include "latency/process_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "json_input/json_fields.h"
#include "json_input/json_reader.h"
#include "kernels/kernel_table.h"
#include "machine_facts/compiler_name.h"

namespace sumbench {

namespace {

// The shape of the JSON this build prints and reads back.
constexpr double LATENCY_JSON_FORMAT = 2;

// Reads a mean and its interval, both in cycles. Figures that the file marks as absent are not an
// error: the call still returns true and the estimate is left with valid false, so callers must
// look at valid before using the numbers.
bool cycles_of(json_reading& in, const json_value& object, const std::string& at,
               cycles_estimate& c) {
  bool mean = false;
  bool bounds = false;
  if (!number(in, object, at, "cycles", c.mean_cycles, &mean) ||
      !interval(in, object, at, "ci95_cycles", c.ci95_low_cycles, c.ci95_high_cycles, bounds)) {
    return false;
  }
  c.valid = mean && bounds;
  return true;
}

// Reads the levels a line's batches fell into, each with its mean in ticks and its share of the
// batches. An empty array is accepted and gives a count of 0.
bool levels_of(json_reading& in, const json_value& object, const std::string& at,
               batch_levels& found) {
  const json_value* levels = need(in, object, at, "levels", json_type::array);
  if (levels == nullptr) {
    return false;
  }
  const std::string where = field_of(at, "levels");
  // Tested before count is set, because the loop below writes found.levels by index up to that
  // count.
  if (levels->items.size() > 2) {
    return fail(in, where, "more than two levels");
  }
  found.count = levels->items.size();
  for (std::size_t i = 0; i < found.count; ++i) {
    const json_value& level = levels->items[i];
    if (!number(in, level, item_of(where, i), "ticks", found.levels[i].mean) ||
        !number(in, level, item_of(where, i), "share", found.levels[i].share)) {
      return false;
    }
  }
  return true;
}

// Reads the tick figures of an isolated line or a chain. The levels are not touched here;
// kernel_lines_of reads them separately into the same estimate.
bool ticks_of(json_reading& in, const json_value& object, const std::string& at,
              latency_estimate& e) {
  bool mean = false;
  bool bounds = false;
  bool least = false;
  bool low = false;
  bool high = false;
  double min_ticks = 0;
  if (!whole(in, object, at, "samples", e.samples) ||
      !whole(in, object, at, "batches", e.batches) ||
      !whole(in, object, at, "skipped_batches", e.skipped_batches) ||
      !number(in, object, at, "min_difference_ticks", min_ticks, &least) ||
      !number(in, object, at, "mean_difference_ticks", e.mean_difference_ticks, &mean) ||
      !interval(in, object, at, "ci95_ticks", e.ci95_low_ticks, e.ci95_high_ticks, bounds) ||
      !number(in, object, at, "batch_p10_ticks", e.batch_p10_ticks, &low) ||
      !number(in, object, at, "batch_p90_ticks", e.batch_p90_ticks, &high) ||
      !flag(in, object, at, "unstable", e.unstable)) {
    return false;
  }
  // One absent figure among the five makes the whole estimate invalid, although the others have
  // been stored. The minimum passes through a double because number reads doubles, and stays 0 if
  // the file gives none.
  e.valid = mean && bounds && least && low && high;
  e.min_difference_ticks = static_cast<std::int64_t>(min_ticks);
  return true;
}

bool alignment_is(json_reading& in, const json_value& object, const std::string& at,
                  std::size_t expected) {
  const json_value* found = member(object, "loop_alignment");
  // The compiler's own alignment is written as the word "default" and any other as a number. For
  // an expected 32 only the number 32 passes; for COMPILER_LOOP_ALIGNMENT only the word does, even
  // if the file holds that constant's numeric value.
  const bool right =
      found != nullptr &&
      (expected == COMPILER_LOOP_ALIGNMENT
           ? found->type == json_type::string && found->text == "default"
           : found->type == json_type::number && found->number == static_cast<double>(expected));
  return right || fail(in, field_of(at, "loop_alignment"), "not this build's copy's alignment");
}

// A kernel line's copies and layouts, in `report` at line `index`.
bool placements_of(json_reading& in, const json_value& object, const std::string& at,
                   run_report& report, std::size_t index) {
  timed_line& line = report.lines[index];
  const json_value* placed = need(in, object, at, "placements", json_type::array);
  const json_value* layouts = need(in, object, at, "layouts", json_type::array);
  if (placed == nullptr || layouts == nullptr ||
      !number(in, object, at, "placement_spread", line.placement_spread)) {
    return false;
  }
  const std::string where = field_of(at, "placements");
  // The copies are matched to placements() by position, so the array must have exactly this
  // build's length before it is indexed.
  if (placed->items.size() != PLACEMENT_COUNT) {
    return fail(in, where, "not this build's " + std::to_string(PLACEMENT_COUNT) + " copies");
  }
  for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
    const json_value& copy = placed->items[p];
    std::size_t offset = 0;
    if (!whole(in, copy, item_of(where, p), "offset", offset) ||
        !alignment_is(in, copy, item_of(where, p), placements()[p].loop_alignment) ||
        !cycles_of(in, copy, item_of(where, p),
                   report.placed_cycles[index * PLACEMENT_COUNT + p])) {
      return false;
    }
    if (offset != placements()[p].offset) {
      return fail(in, field_of(item_of(where, p), "offset"), "not this build's copy's offset");
    }
  }
  const std::string layout_at = field_of(at, "layouts");
  // Guards the fixed line.layouts array, which the loop below fills by position.
  if (layouts->items.size() > MAX_LAYOUT_GROUPS) {
    return fail(in, layout_at, "more layouts than this build has");
  }
  line.layout_total = layouts->items.size();
  for (std::size_t g = 0; g < line.layout_total; ++g) {
    const json_value& group = layouts->items[g];
    layout_figure& layout = line.layouts[g];
    // The alignment is taken from the file first and then checked against itself by alignment_is.
    // That still refuses bad values: 32.5 is cut to 32 and no longer equals the file's number, and
    // anything that is neither a number nor "default" fails as well.
    const json_value* alignment = member(group, "loop_alignment");
    layout.loop_alignment = alignment != nullptr && alignment->type == json_type::number
                                ? static_cast<std::size_t>(alignment->number)
                                : COMPILER_LOOP_ALIGNMENT;
    if (!alignment_is(in, group, item_of(layout_at, g), layout.loop_alignment) ||
        !whole(in, group, item_of(layout_at, g), "placements", layout.placements) ||
        !cycles_of(in, group, item_of(layout_at, g), layout.cycles)) {
      return false;
    }
  }
  return true;
}

// Finds the stream entry by its word, not its position, and skips entries of other contexts. The
// pointer returned points into the parsed tree, so it is good only while that tree lives; on
// nullptr the error has already been reported.
const json_value* stream_context(json_reading& in, const json_value& line, const std::string& at) {
  const json_value* contexts = need(in, line, at, "contexts", json_type::array);
  if (contexts == nullptr) {
    return nullptr;
  }
  for (const json_value& context : contexts->items) {
    const json_value* word = member(context, "context");
    if (word != nullptr && word->type == json_type::string &&
        word->text == context_word(call_context::stream)) {
      return &context;
    }
  }
  fail(in, field_of(at, "contexts"), "no stream context");
  return nullptr;
}

// Fills the machine facts and the plan. Version and compiler must equal this build's, as figures
// from different code would not be comparable.
bool machine_of(json_reading& in, const json_value& run, run_report& report) {
  machine& facts = report.facts;
  run_plan& plan = report.plan;
  double format = 0;
  std::size_t processes = 0;
  if (!number(in, run, "", "format", format)) {
    return false;
  }
  // Checked before any other field, since a different format may name or arrange the rest
  // differently.
  if (format != LATENCY_JSON_FORMAT) {
    return fail(in, "format", "not the format this build reads (2)");
  }
  if (!whole(in, run, "", "processes", processes)) {
    return false;
  }
  // Output that already merges several processes is refused here, so each file counts as exactly
  // one process.
  if (processes != 1) {
    return fail(in, "processes", "not one process's run");
  }
  const json_value* by_chain = need(in, run, "", "cycles_per_tick_by_chain", json_type::object);
  const json_value* brand = need(in, run, "", "processor", json_type::string);
  const json_value* vendor = need(in, run, "", "vendor", json_type::string);
  const json_value* state = need(in, run, "", "state", json_type::object);
  const json_value* processors = need(in, run, "", "processors", json_type::array);
  std::size_t family = 0;
  std::size_t model = 0;
  std::size_t stepping = 0;
  if (by_chain == nullptr || brand == nullptr || vendor == nullptr || state == nullptr ||
      processors == nullptr || !text_is(in, run, "", "version", SUMBENCH_VERSION) ||
      !text_is(in, run, "", "compiler", compiler_name()) ||
      !number(in, run, "", "quantum_ticks", facts.quantum_ticks) ||
      !number(in, run, "", "cycles_per_tick", facts.cycles_per_tick) ||
      !flag(in, run, "", "hypervisor", facts.hypervisor) ||
      !flag(in, run, "", "priority_raised", facts.priority_raised) ||
      !whole(in, run, "", "family", family) || !whole(in, run, "", "model", model) ||
      !whole(in, run, "", "stepping", stepping) ||
      !number(in, run, "", "spread_s", report.spread_s) ||
      !whole(in, run, "", "batches", plan.rounds) ||
      !whole(in, run, "", "batch_samples", plan.batch_samples)) {
    return false;
  }
  for (std::size_t chain = 0; chain < RATE_CHAIN_COUNT; ++chain) {
    if (!number(in, *by_chain, "cycles_per_tick_by_chain", rate_chain_instruction(chain),
                facts.chain_cycles_per_tick[chain])) {
      return false;
    }
  }
  // snprintf cuts a text too long for the fixed array and still ends it with a null; the "%s"
  // keeps a percent sign in the file's text from being read as a format.
  std::snprintf(facts.processor, sizeof facts.processor, "%s", brand->text.c_str());
  std::snprintf(facts.signature.vendor, sizeof facts.signature.vendor, "%s", vendor->text.c_str());
  facts.signature.family = static_cast<unsigned>(family);
  facts.signature.model = static_cast<unsigned>(model);
  facts.signature.stepping = static_cast<unsigned>(stepping);
  // The last argument lets a null through: a number means the sample count was chosen, and a null
  // that it was not. Only that distinction is kept in the plan, not the number itself.
  const json_value* samples = need(in, *state, "state", "samples", json_type::number, true);
  if (samples == nullptr || !number(in, *state, "state", "duration_s", plan.duration_s)) {
    return false;
  }
  plan.samples_chosen = samples->type == json_type::number;
  // Clamped to the plan's array; processors listed beyond its end are dropped without an error.
  plan.processor_total = std::min(processors->items.size(), std::size(plan.processors));
  for (std::size_t i = 0; i < plan.processor_total; ++i) {
    if (processors->items[i].type != json_type::number) {
      return fail(in, item_of("processors", i), "not a processor number");
    }
    plan.processors[i] = static_cast<unsigned>(processors->items[i].number);
  }
  return true;
}

// The kernel lines: every kernel at every count, as isolated calls, then
// the same in a stream, as plan_run lays them out.
bool kernel_lines_of(json_reading& in, const json_value& run, run_report& report) {
  const json_value* lines = need(in, run, "", "lines", json_type::array);
  if (lines == nullptr) {
    return false;
  }
  // The counts are not stored on their own, so they are taken from the leading lines that belong
  // to the first kernel. The scan ends at the first line of another kernel, or when count_of is
  // full.
  std::size_t counts = 0;
  std::int32_t count_of[MAX_COUNTS] = {};
  for (const json_value& line : lines->items) {
    const json_value* kernel = member(line, "kernel");
    const json_value* n = member(line, "n");
    if (kernel == nullptr || kernel->type != json_type::string || kernel->text != KERNELS[0].name ||
        n == nullptr || n->type != json_type::number || counts == MAX_COUNTS) {
      break;
    }
    const auto count = static_cast<std::int32_t>(n->number);
    // A repeated count would make two lines stand for the same kernel and count, and the position
    // arithmetic below would no longer tell them apart.
    if (std::find(count_of, count_of + counts, count) != count_of + counts) {
      return fail(in, item_of("lines", counts), "a second line of its kernel and count");
    }
    count_of[counts++] = count;
  }
  // With four kernels at three counts there must be 12 lines. A zero count is refused too, which
  // keeps the divisions by counts below defined.
  if (counts == 0 || lines->items.size() != KERNEL_COUNT * counts) {
    return fail(in, "lines", "not every kernel of this build at the same counts");
  }
  // Twice the lines, as each JSON line yields an isolated and a stream line. Sized before the
  // loops because placements_of writes into it by index.
  report.placed_cycles.assign(2 * lines->items.size() * PLACEMENT_COUNT, cycles_estimate{});
  for (const call_context context : {call_context::isolated, call_context::stream}) {
    for (std::size_t j = 0; j < lines->items.size(); ++j) {
      const json_value& object = lines->items[j];
      const std::string at = item_of("lines", j);
      const std::size_t index = report.line_total++;
      timed_line& line = report.lines[index];
      line = kernel_line(j / counts, count_of[j % counts], context);
      if (!text_is(in, object, at, "kernel", line.name)) {
        return false;
      }
      double n = 0;
      if (!number(in, object, at, "n", n) || n != line.n) {
        return fail(in, field_of(at, "n"),
                    "not " + std::to_string(line.n) + ", the count its kernel's first lines give");
      }
      // Only isolated lines have tick estimates and levels to read; a stream line takes its cycles
      // and copies from the nested context object.
      if (context == call_context::isolated) {
        if (!cycles_of(in, object, at, line.cycles) || !ticks_of(in, object, at, line.estimate) ||
            !levels_of(in, object, at, line.estimate.levels) ||
            !placements_of(in, object, at, report, index)) {
          return false;
        }
        continue;
      }
      const json_value* stream = stream_context(in, object, at);
      if (stream == nullptr || !cycles_of(in, *stream, at + ".contexts.stream", line.cycles) ||
          !placements_of(in, *stream, at + ".contexts.stream", report, index)) {
        return false;
      }
    }
  }
  return true;
}

// Appends the calibration chains after the kernel lines. They are matched by position with this
// build's table, and instruction and count must both agree.
bool chains_of(json_reading& in, const json_value& run, run_report& report) {
  const json_value* chains = need(in, run, "", "calibration", json_type::array);
  if (chains == nullptr) {
    return false;
  }
  if (chains->items.size() != CALIBRATION_COUNT) {
    return fail(in, "calibration", "not this build's chains");
  }
  for (std::size_t i = 0; i < CALIBRATION_COUNT; ++i) {
    const calibration_chain& chain = calibration_chains()[i];
    const json_value& object = chains->items[i];
    const std::string at = item_of("calibration", i);
    double count = 0;
    if (!text_is(in, object, at, "instruction", chain.instruction) ||
        !number(in, object, at, "count", count)) {
      return false;
    }
    if (count != chain.count) {
      return fail(in, field_of(at, "count"), "not this build's chain");
    }
    timed_line& line = report.lines[report.line_total++];
    line = chain_line(chain);
    if (!cycles_of(in, object, at, line.cycles) || !ticks_of(in, object, at, line.estimate)) {
      return false;
    }
  }
  return true;
}

// Must run after chains_of, because it works the number of counts back out of line_total.
bool comparisons_of(json_reading& in, const json_value& run, run_report& report) {
  const json_value* comparisons = need(in, run, "", "comparisons", json_type::array);
  if (comparisons == nullptr) {
    return false;
  }
  // The kernels' lines, isolated and in a stream, then the chains.
  const std::size_t counts = (report.line_total - CALIBRATION_COUNT) / (2 * KERNEL_COUNT);
  if (counts == 0 || comparisons->items.size() != (KERNEL_COUNT - 1) * counts) {
    return fail(in, "comparisons", "not one for every kernel but the first at every count");
  }
  for (std::size_t i = 0; i < comparisons->items.size(); ++i) {
    const json_value& object = comparisons->items[i];
    const std::string at = item_of("comparisons", i);
    comparison_line& compared = report.comparisons[report.comparison_total++];
    // Comparisons go kernel by kernel, leaving out the first, which is the reference. With three
    // counts, entry 4 is kernel 1 + 4 / 3 = 2 at count 4 % 3 = 1.
    compared = comparison_of(report, 1 + i / counts, i % counts, counts);
    const json_value* lower = need(in, object, at, "lower", json_type::string, true);
    bool ratio = false;
    bool bounds = false;
    latency_comparison& result = compared.result;
    if (lower == nullptr || !number(in, object, at, "ratio", result.ratio, &ratio) ||
        !interval(in, object, at, "ci95", result.ci95_low, result.ci95_high, bounds)) {
      return false;
    }
    // "lower" may be null, when no kernel was found lower; the comparison is then kept but marked
    // invalid, and its name is not checked.
    result.valid = lower->type == json_type::string && ratio && bounds;
    if (result.valid && lower->text != compared.reference && lower->text != compared.other) {
      return fail(in, field_of(at, "lower"), "not one of the kernels compared");
    }
    // False also for an invalid result, so it means the other kernel was faster only when valid is
    // true.
    result.first_faster = result.valid && lower->text == compared.reference;
  }
  return true;
}

}  // namespace

bool read_process_run(const char* path, run_report& report, std::string& error) {
  error.clear();
  std::string text;
  if (!read_whole_file(path, text, error)) {
    error = std::string(path) + ": " + error;
    return false;
  }
  json_value run;
  if (!parse_json(text, run, error)) {
    error = std::string(path) + ": not JSON: " + error;
    return false;
  }
  if (run.type != json_type::object) {
    error = std::string(path) + ": not a JSON object";
    return false;
  }
  json_reading in{path, error};
  // The readers append by incrementing these totals, so a report used before must start again from
  // zero.
  report.line_total = 0;
  report.comparison_total = 0;
  report.process_total = 1;
  // The && chain both fixes the order the readers depend on and stops at the first failure, so
  // error keeps the message of the field that failed.
  return machine_of(in, run, report) && kernel_lines_of(in, run, report) &&
         chains_of(in, run, report) && comparisons_of(in, run, report);
}

}  // namespace sumbench
