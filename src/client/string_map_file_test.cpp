#include "client/string_map_file.hpp"

#include <gtest/gtest.h>

#include "testutil/files.hpp"

namespace morvanta {
namespace {

using namespace test;

struct ReadCase {
  const char* name;
  std::string text;
  StringMap expected;
};

class ReadStringMap : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadStringMap, ReadsOnlyAnObjectOfStrings) {
  TempDir dir;
  put(dir.path() / "store.json", GetParam().text);
  EXPECT_EQ(read_string_map(dir.path() / "store.json"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadStringMap,
    testing::Values(
        ReadCase{"Pretty", "{\n  \"http://a\": \"1\",\n  \"http://b\": \"2\"\n}",
                 {{"http://a", "1"}, {"http://b", "2"}}},
        ReadCase{"Compact", R"({"k":"v"})", {{"k", "v"}}},
        ReadCase{"TrailingWhiteSpace", "{\"k\":\"v\"} \t\r\n", {{"k", "v"}}},
        ReadCase{"Escapes", R"({"k":"a\"b\\c\u00e9\ud83d\ude00"})", {{"k", "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80"}}},
        ReadCase{"RepeatedKeyKeepsTheLast", R"({"k":"1","k":"2"})", {{"k", "2"}}},
        ReadCase{"RepeatedKeyAfterANumber", R"({"k":1,"k":"2"})", {}},
        ReadCase{"Empty", "{}", {}},
        ReadCase{"EmptyFile", "", {}},
        ReadCase{"NumberValue", R"({"a":"1","b":2})", {}},
        ReadCase{"NullValue", R"({"a":null})", {}},
        ReadCase{"NestedValue", R"({"a":{"b":"c"}})", {}},
        ReadCase{"Array", R"(["a","b"])", {}},
        ReadCase{"String", R"("a")", {}},
        ReadCase{"TextAfterTheObject", R"({"a":"1"} x)", {}},
        ReadCase{"SecondObject", R"({"a":"1"}{})", {}},
        ReadCase{"Truncated", "{\n  \"a\": \"1\",\n  \"b\": \"", {}},
        ReadCase{"NotUtf8", "{\"a\":\"\xff\"}", {}},
        ReadCase{"ByteOrderMark", "\xef\xbb\xbf{\"a\":\"1\"}", {}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(StringMapFile, MissingFileIsEmpty) {
  TempDir dir;
  EXPECT_EQ(read_string_map(dir.path() / "none.json"), StringMap{});
  EXPECT_EQ(read_string_map(dir.path() / "no" / "dir" / "none.json"), StringMap{});
}

TEST(StringMapFile, UnreadableFileIsAnErrorNotAnEmptyMap) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const fs::path file = dir.path() / "store.json";
  put(file, R"({"k":"v"})");
  make_unreadable(file);
  EXPECT_EQ(error_as_unprivileged([&] { read_string_map(file); }),
            "reading " + file.string() + ": Permission denied");
}

TEST(StringMapFile, ADirectoryInPlaceOfTheFileIsAnError) {
  TempDir dir;
  const fs::path file = dir.path() / "store.json";
  fs::create_directory(file);
  EXPECT_EQ(error_of([&] { read_string_map(file); }).rfind("reading " + file.string() + ": ", 0),
            0u);
}

TEST(StringMapFile, WritesPrettySortedWithoutFinalNewline) {
  TempDir dir;
  const fs::path file = dir.path() / "store.json";
  write_string_map(file, {{"https://b", "2"}, {"http://a", "1"}, {"Z", "q\"\n"}});
  EXPECT_EQ(slurp(file),
            "{\n  \"Z\": \"q\\\"\\n\",\n  \"http://a\": \"1\",\n  \"https://b\": \"2\"\n}");
  write_string_map(file, {});
  EXPECT_EQ(slurp(file), "{}");
}

TEST(StringMapFile, KeysAreInByteOrder) {
  TempDir dir;
  const fs::path file = dir.path() / "store.json";
  write_string_map(file, {{"\xc3\xa9", "1"}, {"z", "2"}, {"A", "3"}});
  EXPECT_EQ(slurp(file), "{\n  \"A\": \"3\",\n  \"z\": \"2\",\n  \"\xc3\xa9\": \"1\"\n}");
}

TEST(StringMapFile, WriteReadRoundTrip) {
  TempDir dir;
  const fs::path file = dir.path() / "store.json";
  StringMap map{{"http://localhost:4000", "tok"}, {"k", std::string("a\0b", 3)}, {"", ""}};
  write_string_map(file, map);
  EXPECT_EQ(read_string_map(file), map);
}

TEST(StringMapFile, CreatesMissingDirectoriesOwnerOnlyAndTheFileOwnerOnly) {
  TempDir dir;
  const fs::path file = dir.path() / "a" / "b" / "store.json";
  write_string_map(file, {{"k", "v"}});
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(dir.path() / "a" / "b"), std::vector<std::string>{"store.json"});
}

TEST(StringMapFile, DirectoryThatCannotBeCreated) {
  TempDir dir;
  put(dir.path() / "file", "x");
  const fs::path file = dir.path() / "file" / "sub" / "store.json";
  EXPECT_EQ(error_of([&] { write_string_map(file, {}); }),
            "creating " + (dir.path() / "file" / "sub").string() + ": Not a directory");
}

TEST(StringMapFile, FileThatCannotBeWritten) {
  TempDir dir;
  // The temporary file beside it gets a name that is too long.
  const fs::path file = dir.path() / std::string(250, 'n');
  EXPECT_EQ(error_of([&] { write_string_map(file, {}); }),
            "writing " + file.string() + ": File name too long");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(StringMapFile, FileInAReadOnlyDirectory) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  const fs::path file = locked / "store.json";
  EXPECT_EQ(error_as_unprivileged([&] { write_string_map(file, {{"k", "v"}}); }),
            "writing " + file.string() + ": Permission denied");
  EXPECT_FALSE(fs::exists(file));
}

TEST(StringMapFile, ALinkPlantedInPlaceOfTheLockIsRefused) {
  TempDir dir;
  const fs::path file = dir.path() / "credentials.json";
  const fs::path lock = dir.path() / "credentials.json.lock";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_symlink(elsewhere, lock);
  EXPECT_EQ(error_of([&] { update_string_map(file, [](StringMap& map) {
              map["k"] = "v";
              return true;
            }); }),
            "locking " + lock.string() + ": a symbolic link, not a regular file");
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"credentials.json.lock"});
}

}  // namespace
}  // namespace morvanta
