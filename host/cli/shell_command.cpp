/*
 * Runs commands line by line, on one or more threads that draw from a shared input. A line is
 * split into words, may override format and namespace for itself, and runs through the command
 * table against private buffers that are copied to the real streams in one step. The session's
 * exit code is the highest that a line returned.
 */
#include "host/cli/shell_command.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "host/cli/command_table.h"
#include "host/services/processor_event_writer.h"

namespace zr::cli {
namespace {

// One line: optional --format/--namespace, then a command that may run in the shell.
int RunLine(const std::string& line, const GlobalOptions& global, CommandIo& io) {
    std::vector<std::string> words;
    std::string error;
    if (!SplitCommandLine(line, &words, &error)) return UsageError(io, error);
    if (words.empty() ||
        (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '#')) {
        return kExitOk;
    }
    // Overrides go into a copy, so they end with this line and do not touch the options the
    // workers share.
    GlobalOptions options = global;
    std::size_t i = 0;
    // Only leading pairs are taken here; from the first word without "--" on, everything is left
    // to the command.
    while (i < words.size() && words[i].rfind("--", 0) == 0) {
        if (i + 1 >= words.size()) return UsageError(io, words[i] + " needs a value");
        if (words[i] == "--namespace") {
            options.ns = words[i + 1];
        } else if (words[i] != "--format" || !ParseFormat(words[i + 1], &options.format)) {
            return UsageError(
                io, "a shell line takes only --format mof|json and --namespace NS before its command");
        }
        i += 2;
    }
    if (i >= words.size()) return UsageError(io, "no command");
    const CommandSpec* spec = FindCommand(words[i]);
    if (spec == nullptr || !spec->in_shell) return UsageError(io, "unknown shell command '" + words[i] + "'");
    std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    return spec->run(args, options, io);
}

}  // namespace

// Quoted and bare pieces that touch form one word: a"b c"d gives "ab cd". On failure *words is
// left unchanged.
bool SplitCommandLine(const std::string& line, std::vector<std::string>* words, std::string* error) {
    std::vector<std::string> result;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // in_word, not the word's length, marks a word, so a bare pair of quotes yields an
            // empty argument.
            if (in_word) result.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (c == '\'' || c == '"') {
            in_word = true;
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != c; ++j) {
                // Backslash escapes only a quote or another backslash, and only inside double
                // quotes, so "C:\dir" keeps its backslash.
                if (c == '"' && line[j] == '\\' && j + 1 < line.size() &&
                    (line[j + 1] == '"' || line[j + 1] == '\\')) {
                    ++j;
                }
                word += line[j];
            }
            if (j >= line.size()) {
                *error = "unterminated quote";
                return false;
            }
            i = j;
        } else {
            in_word = true;
            word += c;
        }
    }
    if (in_word) result.push_back(std::move(word));
    *words = std::move(result);
    return true;
}

// The calling thread is a worker too, so 4 threads means 3 are started. With several, output
// appears in order of completion, not of input.
int RunShell(int threads, const GlobalOptions& options, CommandIo& io) {
    TextReader& input = io.in;
    bool input_ended = false;  // "exit" or "quit" ends it for every worker
    std::mutex input_mutex;
    std::mutex output_mutex;
    int worst = kExitOk;
    auto worker = [&] {
        for (;;) {
            std::string line;
            {
                std::lock_guard lock(input_mutex);
                if (input_ended || !input.ReadLine(&line)) return;
            }
            // Lines that other workers have already taken still finish, as the pool is joined
            // before returning.
            if (line == "exit" || line == "quit") {
                std::lock_guard lock(input_mutex);
                input_ended = true;
                return;
            }
            // The command gets an empty input, so it cannot consume the lines that follow.
            StringReader no_input;
            StringWriter out, err;
            CommandIo line_io{no_input, out, err};
            const int code = RunLine(line, options, line_io);
            // One lock spans both streams and worst, so the outputs of two lines never mix.
            std::lock_guard lock(output_mutex);
            io.out << out.str();
            io.out.Flush();
            io.err << err.str();
            io.err.Flush();
            worst = std::max(worst, code);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    return worst;
}

int RunShellCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io) {
    int threads = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--threads" || i + 1 >= args.size())
            return UsageError(io, "shell takes only --threads N");
        const std::string& value = args[++i];
        // The length limit comes before stoi, which therefore cannot overflow.
        if (value.empty() || value.size() > 3 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(value) < 1) {
            return UsageError(io, "--threads needs a number from 1 to 999");
        }
        threads = std::stoi(value);
    }
    // A long-running host: the counter is kept and moved as the processors change.
    const auto writer = zr::host::NewHostProcessorEventWriter(options.smbios_file);
    // A failed start only warns; the shell still runs.
    if (!writer->Start())
        io.err << "zrwmi: cannot write the processor change counter; every request rebuilds\n";
    return RunShell(threads, options, io);
}

}  // namespace zr::cli
