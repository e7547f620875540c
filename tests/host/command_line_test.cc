/*
 * Reads argument lists against the option tables of the call, serve and tables commands, and
 * listen addresses on their own, without starting the program. Small wrappers pick the table and
 * hand back the filled settings, the usage error and whether help was asked for. Good input is
 * checked through the settings, with defaults taken from a fresh struct, and bad input through the
 * exact error text. Most tests are tables of cases, so a new rule usually needs just one more row.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovalumo::host {
namespace {

// The command's arguments read against its table into `out`; false with the usage error.
template <typename Settings>
bool Parse(const cmdline::OptionTable<Settings>& table, const std::vector<std::string>& args,
           Settings* out, std::string* error, bool* help = nullptr) {
  bool asked = false;
  const bool parsed = table.Parse(args, out, &asked, error);
  // Callers that do not care about help leave the pointer null. The flag is passed on whatever the
  // result of the parse.
  if (help != nullptr) *help = asked;
  return parsed;
}

bool ParseCallOptions(const std::vector<std::string>& args, CallOptions* out, std::string* error,
                      bool* help = nullptr) {
  return Parse(CallOptionTable(), args, out, error, help);
}

bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions* out, std::string* error,
                       bool* help = nullptr) {
  return Parse(ServeOptionTable(), args, out, error, help);
}

TEST(ParseListenAddress, AddressAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  // Port 0 is accepted and 65535 is the highest; 65536 is refused. An IPv6 address needs its
  // brackets: "::1:80" is refused, as the last colon could belong to the address or to the port.
  const Case cases[] = {
      {"127.0.0.1:8088", true, "127.0.0.1", 8088},
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"localhost:65535", true, "localhost", 65535},
      {"[::1]:80", true, "::1", 80},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":8088", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"::1:80", false, "", 0},
      {"[::1]80", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
  };
  for (const Case& c : cases) {
    // Values that no case expects, so a successful parse must really have written both, and a
    // refused one must have left the address alone.
    std::string address = "unset";
    int port = -7;
    EXPECT_EQ(ParseListenAddress(c.text, &address, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_EQ(address, "unset") << c.text;
    }
  }
}

TEST(ParseCallOptions, DefaultsAndGivenValues) {
  CallOptions options;
  std::string error;
  ASSERT_TRUE(ParseCallOptions({"--user", "alice", "get"}, &options, &error)) << error;
  EXPECT_EQ(options.user, "alice");
  EXPECT_EQ(options.method, "get");
  EXPECT_EQ(options.params, "{}");
  EXPECT_EQ(options.api, "KOVA.Lumo.Bookmark");
  EXPECT_EQ(options.version, 1);
  EXPECT_EQ(options.module, "");
  EXPECT_EQ(options.session, "");

  CallOptions given;
  // Options may follow the method, and "-3" after --version is read as its value, not as an
  // option. After "--" the rest are operands, so the JSON text becomes the parameters.
  ASSERT_TRUE(ParseCallOptions({"add", "--api=X.Y", "--version", "-3", "--session", "s", "--module",
                                "/m.so", "--user=bob", "--", "{\"a\":1}"},
                               &given, &error))
      << error;
  EXPECT_EQ(given.user, "bob");
  EXPECT_EQ(given.api, "X.Y");
  EXPECT_EQ(given.version, -3);
  EXPECT_EQ(given.session, "s");
  EXPECT_EQ(given.module, "/m.so");
  EXPECT_EQ(given.method, "add");
  EXPECT_EQ(given.params, "{\"a\":1}");
}

TEST(ParseCallOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // 2147483648 is one more than a 32-bit int can hold and must be refused, not wrapped to a
  // negative version. An empty value for --user counts as no value.
  const Case cases[] = {
      {{"get"}, "needs --user NAME"},
      {{"--user", "", "get"}, "option --user needs a value"},
      {{"--user", "alice"}, "needs METHOD"},
      {{"--user", "alice", "get", "{}", "more"}, "unexpected operand more"},
      {{"--user", "alice", "--user", "bob", "get"}, "option --user given more than once"},
      {{"--user", "alice", "--version", "one", "get"}, "--version takes an integer"},
      {{"--user", "alice", "--version", "2147483648", "get"}, "--version takes an integer"},
      {{"--user", "alice", "--bogus", "get"}, "unknown option --bogus"},
      {{"--user", "alice", "get", "--session"}, "option --session needs a value"},
  };
  for (const Case& c : cases) {
    CallOptions options;
    std::string error;
    EXPECT_FALSE(ParseCallOptions(c.args, &options, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  CallOptions help;
  std::string error;
  bool asked = false;
  // Asking for help lifts the demand for --user and METHOD; without that, --help alone would be a
  // usage error.
  ASSERT_TRUE(ParseCallOptions({"--help"}, &help, &error, &asked));
  EXPECT_TRUE(asked);
}

TEST(ParseServeOptions, ModulesRepeatAndLimitsHold) {
  ServeOptions options;
  std::string error;
  // 64 is the highest number of workers accepted. A repeated --module adds to the list in the
  // order given, in either way of writing the value, while other options may be given only once.
  ASSERT_TRUE(ParseServeOptions({"--sessions", "/s", "--module", "/a.so", "--module=/b.so",
                                 "--workers", "64", "--listen", "[::1]:0", "--static", "/web"},
                                &options, &error))
      << error;
  EXPECT_EQ(options.sessions, "/s");
  EXPECT_EQ(options.modules, (std::vector<std::string>{"/a.so", "/b.so"}));
  EXPECT_EQ(options.workers, 64);
  EXPECT_EQ(options.address, "::1");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.static_folder, "/web");

  ServeOptions defaults;
  ASSERT_TRUE(ParseServeOptions({"--sessions", "/s"}, &defaults, &error)) << error;
  EXPECT_EQ(defaults.address, "127.0.0.1");
  EXPECT_EQ(defaults.port, 8088);
  EXPECT_EQ(defaults.workers, 4);
  EXPECT_TRUE(defaults.modules.empty());
  EXPECT_TRUE(defaults.static_folder.empty());
  EXPECT_EQ(defaults.socket_path, "");

  ServeOptions unix_socket;
  // The prefix "unix:" turns the rest of the value into a socket path in place of address and
  // port.
  ASSERT_TRUE(ParseServeOptions({"--sessions", "/s", "--listen", "unix:/run/h/socket"},
                                &unix_socket, &error))
      << error;
  EXPECT_EQ(unix_socket.socket_path, "/run/h/socket");

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Both neighbours of the allowed range, 0 and 65, are refused. An address without a port and
  // "unix:" without a path share one message that lists the accepted forms.
  const Case cases[] = {
      {{}, "needs --sessions FILE"},
      {{"--sessions", "/s", "--workers", "0"}, "--workers takes a number from 1 to 64"},
      {{"--sessions", "/s", "--workers", "65"}, "--workers takes a number from 1 to 64"},
      {{"--sessions", "/s", "--listen", "0.0.0.0"},
       "--listen takes ADDR:PORT (IPv6 as [ADDR]:PORT) or unix:PATH"},
      {{"--sessions", "/s", "--listen", "unix:"},
       "--listen takes ADDR:PORT (IPv6 as [ADDR]:PORT) or unix:PATH"},
      {{"--sessions", "/s", "--sessions", "/t"}, "option --sessions given more than once"},
      {{"--sessions", "/s", "extra"}, "unexpected operand extra"},
      {{"--sessions", "/s", "--static="}, "option --static needs a value"},
  };
  for (const Case& c : cases) {
    ServeOptions refused;
    EXPECT_FALSE(ParseServeOptions(c.args, &refused, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// As getopt_long reads them: short forms, a value attached or after '=', flags without values.
TEST(ParseServeOptions, ShortFormsAndFlags) {
  ServeOptions options;
  std::string error;
  ASSERT_TRUE(ParseServeOptions(
      {"-s", "/s", "-w2", "-l127.0.0.1:9", "-m", "/a.so", "--module=/b.so", "--no-access-log"},
      &options, &error))
      << error;
  EXPECT_EQ(options.sessions, "/s");
  EXPECT_EQ(options.workers, 2);
  EXPECT_EQ(options.port, 9);
  EXPECT_EQ(options.modules, (std::vector<std::string>{"/a.so", "/b.so"}));
  EXPECT_FALSE(options.access_log);

  ServeOptions defaults;
  ASSERT_TRUE(ParseServeOptions({"--sessions=/s"}, &defaults, &error)) << error;
  EXPECT_TRUE(defaults.access_log);

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The short and long form count as one option, so -s followed by --sessions is a repeat, and the
  // error names the form used the second time. A shortened long name is not completed: --session
  // is unknown to serve, although --sessions begins with it.
  const Case cases[] = {
      {{"-s"}, "option -s (--sessions) needs a value"},
      {{"-s", "/s", "--no-access-log=yes"}, "option --no-access-log takes no value"},
      {{"-s", "/s", "--no-access-log", "--no-access-log"},
       "option --no-access-log given more than once"},
      {{"-s", "/s", "--sessions", "/t"}, "option --sessions given more than once"},
      {{"-s", "/s", "-x"}, "unknown option -x"},
      {{"-s", "/s", "--session", "/t"}, "unknown option --session"},
  };
  for (const Case& c : cases) {
    ServeOptions refused;
    EXPECT_FALSE(ParseServeOptions(c.args, &refused, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(ParseCallOptions, ShortForms) {
  CallOptions options;
  std::string error;
  ASSERT_TRUE(ParseCallOptions(
      {"-ualice", "-m", "/m.so", "-aX.Y", "-s", "id", "--version=2", "get"}, &options, &error))
      << error;
  EXPECT_EQ(options.user, "alice");
  EXPECT_EQ(options.module, "/m.so");
  EXPECT_EQ(options.api, "X.Y");
  EXPECT_EQ(options.session, "id");
  EXPECT_EQ(options.version, 2);
  EXPECT_EQ(options.method, "get");
}

TEST(ParseTablesOptions, OneModule) {
  TablesOptions options;
  std::string error;
  ASSERT_TRUE(Parse(TablesOptionTable(), {"/m.so"}, &options, &error));
  EXPECT_EQ(options.module, "/m.so");
  // MODULE is required and has no default, and a second operand is refused by name.
  EXPECT_FALSE(Parse(TablesOptionTable(), {}, &options, &error));
  EXPECT_EQ(error, "needs MODULE");
  EXPECT_FALSE(Parse(TablesOptionTable(), {"/a.so", "/b.so"}, &options, &error));
  EXPECT_EQ(error, "unexpected operand /b.so");
}

// A short form bundled after an option is read as itself, not as the option before it.
TEST(ParseServeOptions, BundledShortFormsAreTheirOwn) {
  // "-hl" is -h followed by -l, which takes the next argument as its value. The long option before
  // it must not affect how the letters are matched. Neither list gives --sessions, so the parse
  // succeeds only because -h was recognised.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--no-access-log", "-hl", "127.0.0.1:1"},
           {"--module=/x.so", "-hl", "127.0.0.1:1"},
       }) {
    ServeOptions options;
    std::string error;
    bool help = false;
    EXPECT_TRUE(ParseServeOptions(args, &options, &error, &help))
        << testing::PrintToString(args) << ": " << error;
    EXPECT_TRUE(help) << testing::PrintToString(args);
  }
  ServeOptions options;
  std::string error;
  ASSERT_TRUE(
      ParseServeOptions({"--module=/x.so", "-s/s", "-w2", "-l127.0.0.1:1"}, &options, &error))
      << error;
  EXPECT_EQ(options.modules, std::vector<std::string>{"/x.so"});
  EXPECT_EQ(options.workers, 2);
  EXPECT_EQ(options.port, 1);
}

}  // namespace
}  // namespace kovalumo::host
