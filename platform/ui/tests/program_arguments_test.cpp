/*
 * Runs a table of command lines through ParseProgramArguments and compares the returned fields,
 * the number of help calls and the exact text on standard error. Each row gets its own argument
 * array, a help counter set back to zero and a fresh capture of standard error, so no row depends
 * on the one before it.
 */
#include "qel/ui/program_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A global, because the parser is given a plain function pointer, which can carry no state of its
// own.
int g_helpShown = 0;
void CountHelp() {
    ++g_helpShown;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool serverSwitches;
    bool headless;
    std::vector<std::string> switches;
    // Empty means the program goes on; the rows expect 0 after help and 2 after a refused
    // argument.
    std::optional<int> exitCode;
    bool help;
    const char* refusal;  // expected on standard error, or nullptr
};

TEST(ProgramArguments, HelpHeadlessSwitchesAndRefusals) {
    const Case cases[] = {
        {"nothing", {}, false, false, {}, std::nullopt, false, nullptr},
        {"headless", {"--headless"}, false, true, {}, std::nullopt, false, nullptr},
        {"help ends at once", {"--help", "--bogus"}, false, false, {}, 0, true, nullptr},
        {"short help", {"-h"}, false, false, {}, 0, true, nullptr},
        {"unknown argument",
         {"--headless", "--bogus"},
         false,
         true,
         {},
         2,
         false,
         "tool: unknown argument '--bogus'. Run 'tool --help'.\n"},
        {"switch refused without the rule",
         {"/RegServer"},
         false,
         false,
         {},
         2,
         false,
         "tool: unknown argument '/RegServer'. Run 'tool --help'.\n"},
        {"server switches kept",
         {"/RegServer", "-UnregServer", "--headless"},
         true,
         true,
         {"/RegServer", "-UnregServer"},
         std::nullopt,
         false,
         nullptr},
        {"a lone dash is no switch",
         {"-"},
         true,
         false,
         {},
         2,
         false,
         "tool: unknown argument '-'. Run 'tool --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"tool"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so words must not grow or change from here
        // until the parser returns.
        for (std::string& w : words) argv.push_back(w.data());
        g_helpShown = 0;
        testing::internal::CaptureStderr();
        const qel::ui::ProgramArguments got = qel::ui::ParseProgramArguments(
            static_cast<int>(argv.size()), argv.data(), {"tool", &CountHelp, c.serverSwitches});
        // Fetching the text also ends the capture, so it is done before the checks.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got.headless, c.headless);
        EXPECT_EQ(got.serverSwitches, c.switches);
        EXPECT_EQ(got.exitCode, c.exitCode);
        EXPECT_EQ(g_helpShown, c.help ? 1 : 0);
        EXPECT_EQ(err, c.refusal ? c.refusal : "");
    }
}

}  // namespace
