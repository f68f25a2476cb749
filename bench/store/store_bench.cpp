// Loading and saving the store at 100, 1,000 and 10,000 snippets, each beside its floor:
// nlohmann::json::parse of the same text, and a plain write + fsync + rename + folder fsync of the
// same bytes. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/fast_reader.hpp"
#include "core/store_file.hpp"
#include "core/store_format.hpp"

namespace {

namespace fs = std::filesystem;
using quillbox::core::Snippet;
using quillbox::core::SnippetStore;
using quillbox::core::StoreDirs;

// Where this folder lies decides what the save figures mean, so main prints its file system type
// before the runs.
const fs::path data_dir = QUILLBOX_BENCH_DATA;

// Snippets like a user's: a few hundred bytes of Spanish text with accents and line breaks.
SnippetStore realistic_store(std::size_t count) {
    static const char* const sentences[] = {
        "Buenos días, le escribo para confirmar la reunión del próximo jueves a las 10:30.",
        "Adjunto el presupuesto revisado; los importes incluyen el IVA y el envío.",
        "Un saludo cordial,\nMaría José Peña · Departamento de Atención al Cliente",
        "Si necesita cualquier aclaración, no dude en ponerse en contacto conmigo.",
        "Dirección: Calle de la Montaña, 14, 3.º B\n28012 Madrid (España)",
        "Gracias por su paciencia mientras revisábamos la incidencia número 4521.",
        "Horario:\tlunes a viernes\t9:00–14:00 y 16:00–19:00",
    };
    SnippetStore store;
    store.snippets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string content;
        // Three to six sentences a snippet. The step of 3 shares no factor with the 7 sentences,
        // so none repeats within a snippet: i = 3 gives six of them, at indexes 3, 6, 2, 5, 1, 4.
        for (std::size_t k = 0; k < 3 + i % 4; ++k) {
            if (!content.empty()) content += "\n";
            content += sentences[(i + k * 3) % std::size(sentences)];
        }
        // 32 hex digits and four dashes make 36 characters, 37 with the closing null. The
        // remainder keeps the first group within 32 bits, and the last group is i itself, which
        // makes the ids distinct: i = 1 gives 9e3779b1-4b1e-4c2a-9f3d-000000000001.
        char id[40];
        std::snprintf(id, sizeof id, "%08zx-4b1e-4c2a-9f3d-%012zx", i * 2654435761U % 0xffffffffU, i);
        store.snippets.push_back({id, ";s" + std::to_string(i), content, "Fragmento número " + std::to_string(i),
                                  i % 3 == 0 ? "Correo" : "General", i % 7 != 0, "2026-12-15T10:15:00.000Z",
                                  "2026-12-15T10:16:30.250Z"});
    }
    return store;
}

// Handed to Store as a function, not called here. The benchmarks that use it share this one
// folder, so each saves a store of its own size before it measures.
StoreDirs bench_dirs() { return {data_dir / "home", std::nullopt}; }

// Nothing in this file catches the exception: a failed step ends the run instead of leaving a time
// for work that was not done.
void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void BM_ParseFloor(benchmark::State& state) {
    // Made before the loop, so the cost of writing the text stays out of the parse time.
    const std::string text = quillbox::core::write_store_text(realistic_store(state.range(0))).value();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LoadStore(benchmark::State& state) {
    quillbox::core::Store files(bench_dirs);
    // With the repetitions interleaved, the folder may still hold a store of another size, so the
    // right one is put there first.
    check(files.save(realistic_store(state.range(0))).has_value(), "save before load");
    for (auto _ : state) {
        auto store = files.load();
        if (!store) state.SkipWithError(store.error().c_str());
        benchmark::DoNotOptimize(store);
    }
}

void sync_or_throw(int fd, const char* what) { check(::fsync(fd) == 0, what); }

// The floor of a save: the same bytes written, flushed and renamed, and the folder flushed.
void write_floor(const std::string& text, const fs::path& folder) {
    // Both names lie in one folder because rename cannot move a file across file systems.
    const fs::path target = folder / "snippets.json";
    const fs::path temp = folder / ".snippets.json.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "open");
    check(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // bytes never reached the disk.
    sync_or_throw(fd, "fsync");
    ::close(fd);
    check(::rename(temp.c_str(), target.c_str()) == 0, "rename");
    // This open has no check of its own: if it fails, dir is -1, fsync refuses it and
    // sync_or_throw throws. Flushing the folder is what makes the rename itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    sync_or_throw(dir, "fsync folder");
    ::close(dir);
}

void BM_WriteFloor(benchmark::State& state) {
    const std::string text = quillbox::core::write_store_text(realistic_store(state.range(0))).value();
    const fs::path folder = data_dir / "floor";
    fs::create_directories(folder);
    for (auto _ : state) write_floor(text, folder);
}

// Flush times on a shared disk drift from second to second; here saves and floors take turns in
// one loop, so both meet the same disk.
void BM_SaveBesideFloor(benchmark::State& state) {
    quillbox::core::Store files(bench_dirs);
    const SnippetStore store = realistic_store(state.range(0));
    const std::string text = quillbox::core::write_store_text(store).value();
    const fs::path folder = data_dir / "floor";
    fs::create_directories(folder);
    check(files.save(store).has_value(), "first save");
    using clock = std::chrono::steady_clock;
    clock::duration floor_time{}, save_time{};
    // The order alternates, so that neither pays more often for what the other left behind.
    bool floor_first = true;
    const auto timed = [](auto&& work) {
        const auto start = clock::now();
        work();
        return clock::now() - start;
    };
    const auto floor = [&] { write_floor(text, folder); };
    const auto save = [&] {
        auto saved = files.save(store);
        if (!saved) state.SkipWithError(saved.error().c_str());
    };
    for (auto _ : state) {
        // Three passes run floor save, save floor, floor save. The time the library reports for
        // this benchmark is therefore both together; only the two sums tell them apart.
        if (floor_first) {
            floor_time += timed(floor);
            save_time += timed(save);
        } else {
            save_time += timed(save);
            floor_time += timed(floor);
        }
        floor_first = !floor_first;
    }
    const auto ms = [&](clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["floor_ms"] = ms(floor_time);
    state.counters["save_ms"] = ms(save_time);
    // The iteration count cancels out, so this is the ratio of the totals: 6.5 ms beside 5.0 ms
    // give 1.30. RatioReporter finds the counter by this exact name.
    state.counters["ratio"] = ms(save_time) / ms(floor_time);
}

// save is given snippets, not a finished text, so turning them into JSON falls inside this time,
// while BM_WriteFloor has its bytes ready before the loop.
void BM_SaveStore(benchmark::State& state) {
    quillbox::core::Store files(bench_dirs);
    const SnippetStore store = realistic_store(state.range(0));
    check(files.save(store).has_value(), "first save");
    for (auto _ : state) {
        auto saved = files.save(store);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
}

// The store's own writer (both layouts come from one writer; this is the file's), beside the JSON
// library writing the same bytes from a document it already holds.
void BM_WriteStoreText(benchmark::State& state) {
    const SnippetStore store = realistic_store(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(quillbox::core::write_store_text(store));
}

void BM_DumpFloor(benchmark::State& state) {
    // Converted outside the loop, so the floor is the dump alone. The indent of 2 has to match the
    // layout write_store_text produces.
    const auto document = quillbox::core::store_to_json(realistic_store(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(document.dump(2));
}

// A save as the page sends it: the whole store inside the bridge message.
std::string save_message(std::size_t count) {
    return R"({"op":"save_snippets","args":{"store":)" + quillbox::core::store_to_json(realistic_store(count)).dump() +
           "}}";
}

// The bridge's fast path for that message, straight into snippets.
void BM_SaveMessageFast(benchmark::State& state) {
    const std::string text = save_message(state.range(0));
    quillbox::core::FastReader fast;  // its buffers kept from one save to the next, as the store keeps them
    for (auto _ : state) {
        auto store = fast.read_save_call(text);
        if (!store) state.SkipWithError("the fast path refused the message");
        benchmark::DoNotOptimize(store);
    }
}

// The general road it replaces: the strict document, then the store read from it.
void BM_SaveMessageGeneral(benchmark::State& state) {
    const std::string text = save_message(state.range(0));
    for (auto _ : state) {
        // Both steps are timed, the parse and the reading of snippets, because the fast reader
        // does the two in one call.
        auto document = quillbox::core::parse_bridge_json(text);
        if (!document) state.SkipWithError(document.error().c_str());
        auto store = quillbox::core::read_store_value((*document)["args"]["store"]);
        benchmark::DoNotOptimize(store);
    }
}

// Begins without an arrow because it continues the chain after BENCHMARK. Each Arg is what
// state.range(0) returns. Wall time is measured because a flush mostly waits for the disk, which
// processor time leaves out.
#define QUILLBOX_SIZES Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_ParseFloor)->QUILLBOX_SIZES;
BENCHMARK(BM_LoadStore)->QUILLBOX_SIZES;
BENCHMARK(BM_WriteFloor)->QUILLBOX_SIZES;
BENCHMARK(BM_SaveStore)->QUILLBOX_SIZES;
BENCHMARK(BM_SaveBesideFloor)->QUILLBOX_SIZES;
BENCHMARK(BM_SaveMessageFast)->QUILLBOX_SIZES;
BENCHMARK(BM_SaveMessageGeneral)->QUILLBOX_SIZES;
BENCHMARK(BM_WriteStoreText)->QUILLBOX_SIZES;
BENCHMARK(BM_DumpFloor)->QUILLBOX_SIZES;

// Keeps each benchmark's time (the median when repeated) for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Drops the mean, the deviation and the other aggregates; medians and single runs
            // pass.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Built from parts, for example BM_LoadStore/1000, because the full run name carries
            // further suffixes such as /real_time.
            std::string name = run.run_name.function_name + "/" + run.run_name.args;
            // A single run only fills an empty entry, while a median overwrites: with repetitions
            // the table ends up with the median, and without them with the one run there is.
            if (run.run_type == Run::RT_Iteration && times_.contains(name)) continue;
            times_[name] = run.GetAdjustedRealTime();
            // Only BM_SaveBesideFloor sets this counter, so the size alone is key enough. In a
            // median run the library has already taken the median of the counter over the
            // repetitions.
            if (const auto ratio = run.counters.find("ratio"); ratio != run.counters.end()) {
                paired_[run.run_name.args] = ratio->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        std::printf("\n%-8s %12s %12s %7s   %12s %12s %7s %7s\n", "snippets", "load ms", "parse ms", "ratio",
                    "save ms", "write ms", "ratio", "paired");
        // These texts must equal the sizes in QUILLBOX_SIZES, and the names below the registered
        // functions, since together they form the keys.
        for (const char* n : {"100", "1000", "10000"}) {
            const double load = time("BM_LoadStore", n), parse = time("BM_ParseFloor", n);
            const double save = time("BM_SaveStore", n), write = time("BM_WriteFloor", n);
            const auto paired = paired_.find(n);
            // A benchmark left out by a filter counts as 0, and the division then prints inf or
            // nan instead of stopping. Otherwise 6 ms of load beside 4 ms of parse print as 1.50x.
            std::printf("%-8s %12.3f %12.3f %6.2fx   %12.3f %12.3f %6.2fx %6.2fx\n", n, load, parse, load / parse, save,
                        write, save / write, paired == paired_.end() ? 0.0 : paired->second);
        }
        std::printf("paired: saves and floors taking turns in one loop (median of the per-run ratios)\n");
        std::printf("\n%-8s %14s %14s %7s %12s %7s\n", "snippets", "save msg ms", "general ms", "ratio", "parse ms",
                    "ratio");
        for (const char* n : {"100", "1000", "10000"}) {
            const double fast = time("BM_SaveMessageFast", n), general = time("BM_SaveMessageGeneral", n);
            const double parse = time("BM_ParseFloor", n);
            // Below 1.00x in the first ratio, the fast path beats the general one. The second
            // divides by the parse of the store text, not of the message.
            std::printf("%-8s %14.3f %14.3f %6.2fx %12.3f %6.2fx\n", n, fast, general, fast / general, parse,
                        fast / parse);
        }
        std::printf("save msg: the bridge reading a save message into snippets, beside the general reader\n"
                    "and beside a plain nlohmann parse of the store text\n");
        std::printf("\n%-8s %14s %12s %7s\n", "snippets", "store text ms", "dump(2) ms", "ratio");
        for (const char* n : {"100", "1000", "10000"}) {
            const double text = time("BM_WriteStoreText", n), dump = time("BM_DumpFloor", n);
            std::printf("%-8s %14.3f %12.3f %6.2fx\n", n, text, dump, text / dump);
        }
        std::printf("store text: the store's writer, beside the JSON library's dump of the same bytes\n");
        // Only printed for the reader: nothing compares them with the results, and main returns 0
        // whatever the ratios are.
        std::printf("goals at 10000: load <= 1.50x parse, save <= 1.30x write\n");
    }

private:
    double time(const std::string& function, const std::string& n) const {
        const auto found = times_.find(function + "/" + n);
        return found == times_.end() ? 0.0 : found->second;
    }
    std::map<std::string, double> times_;
    std::map<std::string, double> paired_;
};

}  // namespace

int main(int argc, char** argv) {
    // statfs needs an existing path, so the folder comes first. If statfs fails, only the note is
    // lost.
    fs::create_directories(data_dir);
    struct statfs info {};
    if (::statfs(data_dir.c_str(), &info) == 0) {
        std::printf("data folder %s, file system type 0x%lx%s\n", data_dir.c_str(),
                    static_cast<unsigned long>(info.f_type),
                    info.f_type == 0x01021994 ? " (tmpfs: flushing costs nothing here)" : "");
    }
    // Flushing to disk varies with whatever else the machine does: by default repeat each case,
    // interleave the repetitions of all cases at random and compare medians.
    std::vector<char*> args(argv, argv + argc);
    // Strings rather than literals, because Initialize takes non-const char pointers. They must
    // outlive args, which points into them. With seven repetitions the median is the fourth value
    // in order.
    std::string defaults[] = {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.3"};
    // One argument of any kind switches off all four defaults, not only the one it concerns.
    if (argc == 1) {
        for (auto& flag : defaults) args.push_back(flag.data());
    }
    // Initialize takes the flags it knows out of args and lowers count, so whatever remains after
    // the program name is unknown.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
