// The command line: argument parsing and the memory check as functions, then the built
// program run end to end on a cube, an open box, a flat sheet and the bundled knot, by ray
// casting, by voxels and by uniform sampling.

#include "AppTestFiles.h"
#include "ExactInside.h"
#include "Png.h"
#include "Args.h"
#include "Memory.h"
#include "MeshImport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

namespace {

using meshfill::Command;
using meshfill::Invocation;
using meshfill::PointFormat;

// Takes the arguments by value so that a test can pass a braced list. The program's own name is
// left out: the first entry is already the command.
MStatus parse(std::vector<std::string_view> args, Invocation& invocation) {
  return meshfill::parseArguments(args, invocation);
}

// ----------------------------------------------------------------------------------------------
// Parsing

struct GoodArgs {
  // Also the suffix of the test's name, so it must be unique among the rows and hold nothing but
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string_view> args;
  Command command;
  // Empty where they do not apply. Help drops the mesh even if one was given: RayHelpAfterArgs
  // passes m.obj and expects an empty `mesh` with the topic "ray".
  std::string mesh, helpTopic;
  // Empty when no -n was given. The parser reports the absence instead of filling in a default, so
  // the default count shows up first when the program runs.
  std::optional<int> count;
  std::string output;
  // Optional so that `--seed 0` (row SeedZero) stays apart from no seed at all, for which the
  // program draws one of its own.
  std::optional<std::uint32_t> seed;
  bool stats;
  std::optional<PointFormat> format;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of the struct's bytes.
void PrintTo(const GoodArgs& c, std::ostream* os) { *os << c.name; }

class ParseGood : public ::testing::TestWithParam<GoodArgs> {};

// The options are compared in `got.ray` whatever the command is. The rows for info, help and
// version thereby check that the ray options keep their defaults, among them `output` at
// `kDefaultOut`.
TEST_P(ParseGood, GivesTheInvocation) {
  const GoodArgs& c = GetParam();
  Invocation got;
  const MStatus status = parse(c.args, got);
  // Fatal, because after a failed parse the fields compared below would mean nothing and bury the
  // parser's message.
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(got.command, c.command);
  EXPECT_EQ(got.mesh, c.mesh);
  EXPECT_EQ(got.helpTopic, c.helpTopic);
  EXPECT_EQ(got.ray.count, c.count);
  EXPECT_EQ(got.ray.output, c.output);
  EXPECT_EQ(got.ray.seed, c.seed);
  EXPECT_EQ(got.ray.stats, c.stats);
  EXPECT_EQ(got.ray.format, c.format);
}

// What the parser fills in without -o. RayDefaultsToTheNodesCountAndPointsPly checks that the
// program then really writes to that name.
const std::string kDefaultOut = "points.ply";

// A count may have a fraction if its suffix or exponent makes it whole: "2.5M" is 2.5 x 1000000 =
// 2500000 and "1.50e1" is 15. The limits are the largest 32-bit values, 2147483647 for a count
// (signed; "2.147483647G" reaches it too) and 4294967295 for a seed (unsigned). A short option may
// have its value joined on (-n7), a long one after '='. A help flag still wins when it follows
// other arguments, and "--" ends the options, so that "-odd.obj" can be a mesh.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseGood,
    ::testing::Values(
        GoodArgs{"RayDefaults", {"ray", "m.obj"}, Command::Ray, "m.obj", "", {}, kDefaultOut,
                 {}, false, {}},
        GoodArgs{"RayEverything",
                 {"ray", "m.obj", "-n", "5000", "-o", "a.xyz", "--seed", "42", "--stats",
                  "--format", "csv"},
                 Command::Ray, "m.obj", "", 5000, "a.xyz", 42u, true, PointFormat::Csv},
        GoodArgs{"OptionsBeforeMeshAndJoined",
                 {"ray", "-n7", "-oout.ply", "--seed=4294967295", "--format=ascii", "m.obj"},
                 Command::Ray, "m.obj", "", 7, "out.ply", 4294967295u, false,
                 PointFormat::AsciiPly},
        GoodArgs{"CountLimits", {"ray", "m.obj", "-n", "2147483647"}, Command::Ray, "m.obj", "",
                 2147483647, kDefaultOut, {}, false, {}},
        GoodArgs{"CountOne", {"ray", "m.obj", "-n", "001"}, Command::Ray, "m.obj", "", 1,
                 kDefaultOut, {}, false, {}},
        GoodArgs{"CountExponent", {"ray", "m.obj", "-n", "1e6"}, Command::Ray, "m.obj", "",
                 1000000, kDefaultOut, {}, false, {}},
        GoodArgs{"CountSuffix", {"ray", "m.obj", "-n", "10k"}, Command::Ray, "m.obj", "", 10000,
                 kDefaultOut, {}, false, {}},
        GoodArgs{"CountFractionOfASuffix", {"ray", "m.obj", "-n", "2.5M"}, Command::Ray, "m.obj",
                 "", 2500000, kDefaultOut, {}, false, {}},
        GoodArgs{"CountFractionAndExponent", {"ray", "m.obj", "-n", "1.50e1"}, Command::Ray,
                 "m.obj", "", 15, kDefaultOut, {}, false, {}},
        GoodArgs{"CountLargestWithSuffix", {"ray", "m.obj", "-n", "2.147483647G"}, Command::Ray,
                 "m.obj", "", 2147483647, kDefaultOut, {}, false, {}},
        GoodArgs{"UnknownExtensionWithFormat",
                 {"ray", "m.obj", "-o", "out.txt", "--format", "xyz"}, Command::Ray, "m.obj", "",
                 {}, "out.txt", {}, false, PointFormat::Xyz},
        GoodArgs{"SeedZero", {"ray", "m.obj", "--seed", "0"}, Command::Ray, "m.obj", "", {},
                 kDefaultOut, 0u, false, {}},
        GoodArgs{"MeshAfterDoubleDash", {"ray", "--", "-odd.obj"}, Command::Ray, "-odd.obj", "",
                 {}, kDefaultOut, {}, false, {}},
        GoodArgs{"Info", {"info", "m.obj"}, Command::Info, "m.obj", "", {}, kDefaultOut, {},
                 false, {}},
        GoodArgs{"ManyMeshesTheFirstNamed", {"info", "m.obj", "-j", "2", "b.obj"}, Command::Info,
                 "m.obj", "", {}, kDefaultOut, {}, false, {}},
        GoodArgs{"Help", {"--help"}, Command::Help, "", "", {}, kDefaultOut, {}, false, {}},
        GoodArgs{"HelpWord", {"help"}, Command::Help, "", "", {}, kDefaultOut, {}, false, {}},
        GoodArgs{"HelpRay", {"help", "ray"}, Command::Help, "", "ray", {}, kDefaultOut, {},
                 false, {}},
        GoodArgs{"RayHelp", {"ray", "--help"}, Command::Help, "", "ray", {}, kDefaultOut, {},
                 false, {}},
        GoodArgs{"RayHelpAfterArgs", {"ray", "m.obj", "-n", "5", "-h"}, Command::Help, "", "ray",
                 {}, kDefaultOut, {}, false, {}},
        GoodArgs{"InfoHelp", {"info", "--help"}, Command::Help, "", "info", {}, kDefaultOut, {},
                 false, {}},
        GoodArgs{"VoxelHelp", {"voxel", "m.obj", "-r", "4", "--help"}, Command::Help, "", "voxel",
                 {}, kDefaultOut, {}, false, {}},
        GoodArgs{"HelpVoxel", {"help", "voxel"}, Command::Help, "", "voxel", {}, kDefaultOut, {},
                 false, {}},
        GoodArgs{"Version", {"--version"}, Command::Version, "", "", {}, kDefaultOut, {}, false,
                 {}}),
    [](const ::testing::TestParamInfo<GoodArgs>& p) { return p.param.name; });

// A command line the parser must refuse. The message is compared in full, so changing any wording
// or the help hint means changing the rows here.
struct BadArgs {
  const char* name;
  std::vector<std::string_view> args;
  std::string message;  // the whole one-line message
};

void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.name; }

class ParseBad : public ::testing::TestWithParam<BadArgs> {};

// Checks the status code as well as the text, since the code marks a usage error. The program ends
// with status 2 for such errors, as the ProgramFailure rows check.
TEST_P(ParseBad, GivesAUsageErrorNamingTheArgument) {
  Invocation got;
  const MStatus status = parse(GetParam().args, got);
  // Fatal: a status that reports success has no error text to compare.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.statusCode(), MStatus::kInvalidParameter);
  EXPECT_EQ(status.errorString().str(), GetParam().message);
}

// Builds the message with the ray command's help hint, so it serves the ray rows alone; the voxel
// and uniform rows for a bad count spell out theirs.
std::string badCount(const std::string& text) {
  return "COUNT must be a whole number from 1 to 2147483647 (as digits, or like 1e6, 10k, "
         "2.5M), not '" + text + "' (see 'meshfill ray --help')";
}

// The count rows sit close to the rules: "1.0001k" is 1000.1, not whole; "2.5k5" goes on after its
// suffix; "3G" is whole but above 2147483647, which "2147483648" passes by one. OneSliceAlongZ is
// refused since nz - 1 = 0 levels would be left to test. A grid written to v.npy puts its
// placement in v.npy.json, so points sent there collide. VoxelsOverPoints compares where paths
// lead and not how they are spelled: out/./p.ply is out/p.ply. The hint names the command's help
// once the command is known, otherwise the program's.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBad,
    ::testing::Values(
        BadArgs{"ViewWithoutComma", {"ray", "m.obj", "--preview", "p.png", "--view", "30"},
                "the view must be AZ,EL in degrees, the elevation from -89 to 89, not '30' "
                "(see 'meshfill ray --help')"},
        BadArgs{"ViewFromAbove", {"voxel", "m.obj", "--preview", "p.png", "--view", "0,90"},
                "the view must be AZ,EL in degrees, the elevation from -89 to 89, not '0,90' "
                "(see 'meshfill voxel --help')"},
        BadArgs{"ViewWithoutPreview", {"uniform", "m.obj", "--view", "10,10"},
                "option '--view' needs --preview (see 'meshfill uniform --help')"},
        BadArgs{"CountWord", {"ray", "m.obj", "-n", "abc"}, badCount("abc")},
        BadArgs{"CountFraction", {"ray", "m.obj", "-n", "1.5"}, badCount("1.5")},
        BadArgs{"CountZero", {"ray", "m.obj", "-n", "0"}, badCount("0")},
        BadArgs{"CountNegative", {"ray", "m.obj", "-n", "-3"}, badCount("-3")},
        BadArgs{"CountTooLarge", {"ray", "m.obj", "-n", "99999999999"}, badCount("99999999999")},
        BadArgs{"CountJustTooLarge", {"ray", "m.obj", "-n", "2147483648"}, badCount("2147483648")},
        BadArgs{"CountHuge", {"ray", "m.obj", "-n", "999999999999999999999999"},
                badCount("999999999999999999999999")},
        BadArgs{"CountSigned", {"ray", "m.obj", "-n", "+5"}, badCount("+5")},
        BadArgs{"CountNotWhole", {"ray", "m.obj", "-n", "2.5k5"}, badCount("2.5k5")},
        BadArgs{"CountFractionOfASuffix", {"ray", "m.obj", "-n", "1.0001k"}, badCount("1.0001k")},
        BadArgs{"CountSuffixOverflow", {"ray", "m.obj", "-n", "3G"}, badCount("3G")},
        BadArgs{"CountExponentOverflow", {"ray", "m.obj", "-n", "1e10"}, badCount("1e10")},
        BadArgs{"CountLowerM", {"ray", "m.obj", "-n", "2m"}, badCount("2m")},
        BadArgs{"CountBareDot", {"ray", "m.obj", "-n", "5.k"}, badCount("5.k")},
        BadArgs{"CountZeroSuffix", {"ray", "m.obj", "-n", "0k"}, badCount("0k")},
        BadArgs{"CountAndDensity", {"ray", "m.obj", "-n", "5", "--density", "2"},
                "-n and --density both give the count; give one (see 'meshfill ray --help')"},
        BadArgs{"DensityZero", {"ray", "m.obj", "--density", "0"},
                "the density must be a positive number of points per unit of volume, not '0' "
                "(see 'meshfill ray --help')"},
        BadArgs{"DensityInfinite", {"ray", "m.obj", "--density=inf"},
                "the density must be a positive number of points per unit of volume, not 'inf' "
                "(see 'meshfill ray --help')"},
        BadArgs{"DensityNegative", {"ray", "m.obj", "--density", "-4"},
                "the density must be a positive number of points per unit of volume, not '-4' "
                "(see 'meshfill ray --help')"},
        BadArgs{"PointsExtension", {"ray", "m.obj", "-o", "out.txt"},
                "the points cannot be written as '.txt' ('out.txt'): name a file ending in .ply, "
                ".xyz, .csv or .npy, or give --format (see 'meshfill ray --help')"},
        BadArgs{"VoxelsExtension", {"voxel", "m.obj", "--voxels", "v.foo"},
                "the voxel list cannot be written as '.foo' ('v.foo'): name a file ending in "
                ".ply, .xyz or .csv (corners), .obj (boxes), .npy, .binvox or .vdb (grids) (see "
                "'meshfill voxel --help')"},
        BadArgs{"PreviewExtension", {"uniform", "m.obj", "--preview", "p.jpg"},
                "the preview is a PNG picture; 'p.jpg' ends in '.jpg', not '.png' (see "
                "'meshfill uniform --help')"},
        BadArgs{"PreviewSize", {"ray", "m.obj", "--preview", "p.png", "--size", "10x10"},
                "the preview size must be WxH, whole numbers from 16 to 8192, not '10x10' (see "
                "'meshfill ray --help')"},
        BadArgs{"DtypeNotNpy", {"ray", "m.obj", "-o", "p.ply", "--dtype", "float32"},
                "--dtype is for .npy points; 'p.ply' is written as binary (see 'meshfill ray "
                "--help')"},
        BadArgs{"DtypeUnknown", {"ray", "m.obj", "-o", "p.npy", "--dtype", "float16"},
                "the point type must be float64 or float32, not 'float16' (see 'meshfill ray "
                "--help')"},
        BadArgs{"OneSliceAlongZ", {"voxel", "m.obj", "-r", "3,3,1"},
                "-r with 1 cell along z gives no voxel (the pass tests the levels above the "
                "box's floor, nz - 1 of them): give z 2 or more (see 'meshfill voxel --help')"},
        BadArgs{"PointsOverTheGridsPlacement",
                {"voxel", "m.obj", "--voxels", "v.npy", "-o", "v.npy.json", "--format", "xyz"},
                "the points and the voxel grid's placement cannot both go to 'v.npy.json' (see "
                "'meshfill voxel --help')"},
        BadArgs{"BinvoxNotACube", {"voxel", "m.obj", "-r", "4,4,8", "--voxels", "v.binvox"},
                "binvox holds a cube of voxels, the same count on every axis; -r 4,4,8 differs "
                "('v.binvox') (see 'meshfill voxel --help')"},
        BadArgs{"CountHex", {"ray", "m.obj", "-n", "0x10"}, badCount("0x10")},
        BadArgs{"CountSpace", {"ray", "m.obj", "-n", " 5"}, badCount(" 5")},
        BadArgs{"CountEmpty", {"ray", "m.obj", "-n", ""}, badCount("")},
        BadArgs{"CountMissing", {"ray", "m.obj", "-n"},
                "option '-n' needs a value (see 'meshfill ray --help')"},
        BadArgs{"SeedNegative", {"ray", "m.obj", "--seed", "-1"},
                "the seed must be a whole number from 0 to 4294967295, not '-1' (see 'meshfill "
                "ray --help')"},
        BadArgs{"SeedTooLarge", {"ray", "m.obj", "--seed=4294967296"},
                "the seed must be a whole number from 0 to 4294967295, not '4294967296' (see "
                "'meshfill ray --help')"},
        BadArgs{"Format", {"ray", "m.obj", "--format", "png"},
                "the format must be binary, ascii, xyz, csv or npy, not 'png' (see 'meshfill "
                "ray --help')"},
        BadArgs{"FlagWithValue", {"ray", "m.obj", "--stats=yes"},
                "option '--stats' takes no value (see 'meshfill ray --help')"},
        BadArgs{"UnknownRayOption", {"ray", "m.obj", "--bogus"},
                "unknown option '--bogus' (see 'meshfill ray --help')"},
        BadArgs{"RayOptionOnInfo", {"info", "m.obj", "-n", "5"},
                "unknown option '-n' (see 'meshfill info --help')"},
        BadArgs{"UnknownTopLevelOption", {"--bogus"},
                "unknown option '--bogus' (see 'meshfill --help')"},
        BadArgs{"UnknownCommand", {"frobnicate", "m.obj"},
                "unknown command 'frobnicate' (see 'meshfill --help')"},
        BadArgs{"NoCommand", {}, "no command given (see 'meshfill --help')"},
        BadArgs{"NoMesh", {"ray", "-n", "5"}, "missing MESH (see 'meshfill ray --help')"},
        BadArgs{"TwoMeshesOneOutput", {"ray", "a.obj", "b.obj", "-o", "p.ply"},
                "2 meshes need a points file each, and -o 'p.ply' names one: give a directory "
                "(DIR/) or a name with {stem} (DIR/{stem}.ply) (see 'meshfill ray --help')"},
        BadArgs{"HelpForNothing", {"help", "fill"}, "no help for 'fill' (see 'meshfill --help')"},
        BadArgs{"EmptyOutput", {"ray", "m.obj", "-o", ""},
                "the output path is empty (see 'meshfill ray --help')"},
        BadArgs{"ResolutionOnRay", {"ray", "m.obj", "-r", "8"},
                "unknown option '-r' (see 'meshfill ray --help')"},
        BadArgs{"VoxelsOnRay", {"ray", "m.obj", "--voxels", "v.ply"},
                "unknown option '--voxels' (see 'meshfill ray --help')"},
        BadArgs{"ResolutionMissing", {"voxel", "m.obj", "-r"},
                "option '-r' needs a value (see 'meshfill voxel --help')"},
        BadArgs{"EmptyVoxelFile", {"voxel", "m.obj", "--voxels="},
                "the voxel file path is empty (see 'meshfill voxel --help')"},
        BadArgs{"VoxelsOverPoints",
                {"voxel", "m.obj", "-o", "out/p.ply", "--voxels", "out/./p.ply"},
                "the points and the voxel list cannot both go to 'out/./p.ply' (see 'meshfill "
                "voxel --help')"},
        BadArgs{"VoxelCountChecked", {"voxel", "m.obj", "-n", "0"},
                "COUNT must be a whole number from 1 to 2147483647 (as digits, or like 1e6, 10k, "
                "2.5M), not '0' (see 'meshfill voxel --help')"},
        BadArgs{"VoxelNoMesh", {"voxel", "-r", "4"}, "missing MESH (see 'meshfill voxel --help')"},
        BadArgs{"SizeWithoutPreview", {"ray", "m.obj", "--size", "64x64"},
                "option '--size' needs --preview (see 'meshfill ray --help')"},
        BadArgs{"EmptyPreview", {"voxel", "m.obj", "--preview", ""},
                "the preview path is empty (see 'meshfill voxel --help')"},
        BadArgs{"PreviewOverPoints", {"ray", "m.obj", "--preview", "points.ply"},
                "the points and the preview cannot both go to 'points.ply' (see 'meshfill ray "
                "--help')"},
        BadArgs{"PreviewOverVoxels", {"voxel", "m.obj", "--voxels", "v.ply", "--preview", "v.ply"},
                "the voxel list and the preview cannot both go to 'v.ply' (see 'meshfill voxel "
                "--help')"},
        BadArgs{"PreviewOnInfo", {"info", "m.obj", "--preview", "i.png"},
                "unknown option '--preview' (see 'meshfill info --help')"},
        BadArgs{"ThreadsZero", {"uniform", "m.obj", "--threads", "0"},
                "the thread count must be a whole number from 1 to 1024, not '0' (see "
                "'meshfill uniform --help')"},
        BadArgs{"ThreadsTooMany", {"uniform", "m.obj", "--threads=1025"},
                "the thread count must be a whole number from 1 to 1024, not '1025' (see "
                "'meshfill uniform --help')"},
        BadArgs{"ThreadsOnRay", {"ray", "m.obj", "--threads", "2"},
                "unknown option '--threads' (see 'meshfill ray --help')"},
        BadArgs{"UniformCountChecked", {"uniform", "m.obj", "-n", "0"},
                "COUNT must be a whole number from 1 to 2147483647 (as digits, or like 1e6, 10k, "
                "2.5M), not '0' (see 'meshfill uniform --help')"},
        BadArgs{"VoxelsOnUniform", {"uniform", "m.obj", "--voxels", "v.ply"},
                "unknown option '--voxels' (see 'meshfill uniform --help')"}),
    [](const ::testing::TestParamInfo<BadArgs>& p) { return p.param.name; });

// The voxel command's options; the options it shares with ray parse as they do there.
struct VoxelArgs {
  const char* name;
  std::vector<std::string_view> args;
  // Empty without -r. A single number on the command line stands for all three axes, so "-r32" is
  // expected as 32, 32, 32.
  std::optional<std::array<int, 3>> resolution;
  // The list's path as it was typed; the format is read from the extension without changing the
  // path, as "v.BINVOX" shows.
  std::optional<std::string> voxels;
  std::optional<int> count;
  std::string output;
  std::optional<std::uint32_t> seed;
  bool stats;
  // The size stays text here, "64x32" for instance; `parsePreviewSize`, tested below, turns it
  // into numbers.
  std::optional<std::string> preview, previewSize;
};

void PrintTo(const VoxelArgs& c, std::ostream* os) { *os << c.name; }

class ParseVoxel : public ::testing::TestWithParam<VoxelArgs> {};

// The rows leave out command and mesh since these are the same for all of them: voxel and m.obj. A
// new row must therefore name m.obj as its mesh.
TEST_P(ParseVoxel, GivesTheVoxelOptions) {
  const VoxelArgs& c = GetParam();
  Invocation got;
  const MStatus status = parse(c.args, got);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(got.command, Command::Voxel);
  EXPECT_EQ(got.mesh, "m.obj");
  EXPECT_EQ(got.voxel.resolution, c.resolution);
  EXPECT_EQ(got.voxel.voxels, c.voxels);
  EXPECT_EQ(got.voxel.count, c.count);
  EXPECT_EQ(got.voxel.output, c.output);
  EXPECT_EQ(got.voxel.seed, c.seed);
  EXPECT_EQ(got.voxel.stats, c.stats);
  EXPECT_EQ(got.voxel.preview, c.preview);
  EXPECT_EQ(got.voxel.previewSize, c.previewSize);
  // Each command has options of its own in the invocation; a voxel -n that landed in `ray` as well
  // would show here.
  EXPECT_EQ(got.ray.count, std::nullopt);  // the ray options stay untouched
}

using Res = std::array<int, 3>;

// Everything has a different number on each axis, so a swapped axis fails. JoinedAndBeforeMesh
// puts the mesh last, after options whose values are joined on. GridFormats asks for a cube
// because .binvox takes no other shape.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVoxel,
    ::testing::Values(
        VoxelArgs{"Defaults", {"voxel", "m.obj"}, {}, {}, {}, kDefaultOut, {}, false, {}, {}},
        VoxelArgs{"Everything",
                  {"voxel", "m.obj", "-r", "4,8,16", "-n", "500", "-o", "p.xyz", "--voxels",
                   "v.obj", "--seed", "9", "--stats", "--preview", "v.png", "--size", "64x32"},
                  Res{4, 8, 16}, "v.obj", 500, "p.xyz", 9u, true, "v.png", "64x32"},
        VoxelArgs{"JoinedAndBeforeMesh",
                  {"voxel", "-r32", "--voxels=v.ply", "-n7", "--preview=p.png", "m.obj"},
                  Res{32, 32, 32}, "v.ply", 7, kDefaultOut, {}, false, "p.png", {}},
        VoxelArgs{"GridFormats", {"voxel", "m.obj", "-r", "8", "--voxels", "v.BINVOX"},
                  Res{8, 8, 8}, "v.BINVOX", {}, kDefaultOut, {}, false, {}, {}}),
    [](const ::testing::TestParamInfo<VoxelArgs>& p) { return p.param.name; });

// The GoodArgs rows have no preview fields, so the ray command's preview options are checked here,
// one with a separate value and one joined by '='.
TEST(ParseArguments, RayTakesAPreview) {
  Invocation got;
  ASSERT_TRUE(parse({"ray", "m.obj", "--preview", "r.png", "--size=320x200"}, got));
  EXPECT_EQ(got.ray.preview, "r.png");
  EXPECT_EQ(got.ray.previewSize, "320x200");
}

// One `got` is used for all four parses. The expectation that `threads` is empty after a parse
// that set it to 1024 holds because each parse leaves nothing over from the one before.
TEST(ParseArguments, UniformTakesThreadsBesideTheSharedOptions) {
  Invocation got;
  ASSERT_TRUE(parse({"uniform", "m.obj", "--threads", "3", "-n7", "--seed=9", "--stats", "-o",
                     "u.xyz", "--preview", "u.png"},
                    got));
  EXPECT_EQ(got.command, Command::Uniform);
  EXPECT_EQ(got.mesh, "m.obj");
  EXPECT_EQ(got.uniform.threads, 3);
  EXPECT_EQ(got.uniform.count, 7);
  EXPECT_EQ(got.uniform.seed, 9u);
  EXPECT_TRUE(got.uniform.stats);
  EXPECT_EQ(got.uniform.output, "u.xyz");
  EXPECT_EQ(got.uniform.preview, "u.png");
  // 1024 is the largest thread count accepted; the row ThreadsTooMany refuses 1025.
  ASSERT_TRUE(parse({"uniform", "m.obj", "--threads=1024"}, got));
  EXPECT_EQ(got.uniform.threads, 1024);
  ASSERT_TRUE(parse({"uniform", "m.obj"}, got));
  EXPECT_EQ(got.uniform.threads, std::nullopt);
  ASSERT_TRUE(parse({"help", "uniform"}, got));
  EXPECT_EQ(got.helpTopic, "uniform");
}

struct ResolutionCase {
  const char* text;
  std::optional<std::array<int, 3>> expected;  // none: refused
};

// Tests the parser by itself, where "1" and "32,1,32" are fine. The voxel command adds a rule of
// its own on top: it refuses a single cell along z (row OneSliceAlongZ), though not along y.
TEST(ParseResolution, OneOrThreeWholeNumbersWithinTheLimits) {
  // The refused texts are near misses: 0 and 33 lie one outside the range, "1,2" and "1,2,3,4"
  // have the wrong number of parts, "4,4,4," and ",4,4" have an empty part, and the long row of
  // digits would overflow an int. Signs, blanks and decimals are refused even where the value
  // would fit.
  const ResolutionCase cases[] = {
      {"16", Res{16, 16, 16}}, {"4,8,16", Res{4, 8, 16}}, {"1", Res{1, 1, 1}},
      {"32,1,32", Res{32, 1, 32}}, {"0", {}}, {"33", {}}, {"1,2", {}}, {"1,2,3,4", {}},
      {"a", {}}, {"2,,3", {}}, {"-1", {}}, {"", {}}, {"4,4,4,", {}}, {",4,4", {}},
      {"4 ,4,4", {}}, {"+4", {}}, {"4.0", {}}, {"1,0,1", {}}, {"8,8,33", {}},
      {"99999999999999999999999", {}}};
  for (const ResolutionCase& c : cases) {
    // -5 cannot come from a valid text, so a refused text that still wrote to any axis is noticed
    // at the end of the loop.
    std::array<int, 3> got{-5, -5, -5};
    const MStatus status = meshfill::parseResolution(c.text, got);
    if (c.expected) {
      EXPECT_TRUE(status) << "'" << c.text << "': " << status.errorString();
      EXPECT_EQ(got, *c.expected) << "'" << c.text << "'";
    } else {
      // Fatal, since an accepted text gives no message to compare; it ends the whole test, so
      // later cases are not tried.
      ASSERT_FALSE(status) << "'" << c.text << "' accepted";
      EXPECT_EQ(status.errorString().str(),
                "the resolution must be R or X,Y,Z, whole numbers from 1 to 32, not '" +
                    std::string(c.text) + "'");
      EXPECT_EQ(got, (Res{-5, -5, -5})) << "'" << c.text << "': changed on failure";
    }
  }
  // Through the command line: a usage error that points to the command's help.
  Invocation invocation;
  // "-1" follows an option that needs a value, so it is taken as that value and refused as a
  // resolution, not reported as an unknown option.
  const MStatus status = parse({"voxel", "m.obj", "-r", "-1"}, invocation);
  EXPECT_EQ(status.statusCode(), MStatus::kInvalidParameter);
  EXPECT_EQ(status.errorString().str(),
            "the resolution must be R or X,Y,Z, whole numbers from 1 to 32, not '-1' (see "
            "'meshfill voxel --help')");
}

// Both limits belong to the range: 16 and 8192 pass on either axis, 15 and 8193 do not. Only a
// lower-case x separates the two numbers, and a sign, a blank, an exponent or a third part is
// refused.
TEST(ParsePreviewSize, WidthByHeightWithinTheLimits) {
  struct Case {
    const char* text;
    // The width alone is looked at to tell a refused row; 0 can stand for that since the smallest
    // valid size is 16.
    int width, height;  // 0: refused
  };
  const Case cases[] = {{"800x600", 800, 600}, {"16x8192", 16, 8192}, {"8192x16", 8192, 16},
                        {"15x100", 0, 0},      {"100x8193", 0, 0},    {"100", 0, 0},
                        {"x100", 0, 0},        {"100x", 0, 0},        {"100X100", 0, 0},
                        {"100x100x1", 0, 0},   {"-50x50", 0, 0},      {" 100x100", 0, 0},
                        {"1e3x100", 0, 0},     {"", 0, 0}};
  for (const Case& c : cases) {
    // -1 is no valid size, so the check after a refusal shows whether the width was written to.
    int width = -1, height = -1;
    const MStatus status = meshfill::parsePreviewSize(c.text, width, height);
    if (c.width) {
      EXPECT_TRUE(status) << "'" << c.text << "': " << status.errorString();
      EXPECT_EQ(width, c.width) << c.text;
      EXPECT_EQ(height, c.height) << c.text;
    } else {
      ASSERT_FALSE(status) << "'" << c.text << "' accepted";
      EXPECT_EQ(status.errorString().str(),
                "the preview size must be WxH, whole numbers from 16 to 8192, not '" +
                    std::string(c.text) + "'");
      EXPECT_EQ(width, -1) << c.text;
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Memory

// The extents of a unit cube, where one chord adds at most a point per stretch.
const MPoint kUnitExtents(1.0, 1.0, 1.0);

TEST(Memory, RefusesACountThatCannotFit) {
  // The amount is fixed instead of read from the machine, so the message can be compared word for
  // word.
  const std::uint64_t available = static_cast<std::uint64_t>(21.3 * (1ull << 30));
  const MStatus refused = meshfill::checkRayMemory(2000000000, 0, 0, kUnitExtents, available);
  // The message follows from about 64 bytes a point: 2000000000 x 64 / 2^30 = 119.2 GiB. A change
  // to the memory kept for each point changes this text and the 128.0 GiB in the ProgramFailure
  // rows.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.errorString().str(),
            "COUNT 2000000000 needs about 119.2 GiB; 21.3 GiB available");

  EXPECT_TRUE(meshfill::checkRayMemory(100000, 1000, 2000, kUnitExtents, available));
  // Unknown: go ahead.
  EXPECT_TRUE(meshfill::checkRayMemory(2000000000, 0, 0, kUnitExtents, std::nullopt));
  // The mesh counts too: a huge mesh with few points.
  EXPECT_FALSE(meshfill::checkRayMemory(1, 100000000, 200000000, kUnitExtents, available));
}

// The per-stretch cap grows with the box and the density has a floor: on a cube 1e12 across,
// one chord through it carries about diagonal * 1e-4 = 1.7e8 points, whatever the count.
TEST(Memory, BoundsWhatOneChordOfAHugeBoxAdds) {
  // The diagonal is sqrt(3) x 1e12 = 1.732e12, and 1e-4 of that is 173205080.8 points.
  const MPoint huge(1e12, 1e12, 1e12);
  const std::uint64_t points = meshfill::chordOvershootPoints(1, 12, huge);
  // Bounded from both sides: an estimate too low would let a run through that cannot fit, one too
  // high would refuse runs that can. The 7 leaves room for rounding up and a few extra points.
  EXPECT_GE(points, 173205080u);
  EXPECT_LE(points, 173205080u + 7u);
  // Small boxes: the cap (half the cube root of the grown box) keeps it to a few points a
  // stretch, at most one stretch per two triangles.
  EXPECT_LE(meshfill::chordOvershootPoints(1000000, 12, kUnitExtents), 6u);
  // 5000 triangles give at most 2500 stretches, one for each two triangles, here with up to 2
  // points on each.
  EXPECT_LE(meshfill::chordOvershootPoints(1000, 5000, MPoint(4, 4, 2)), 2500u * 2u);

  const std::uint64_t available = 4ull << 30;
  // One point is asked for, so the refusal comes from the chord alone: 4 GiB shared among 1.7e8
  // points leaves less than 25 bytes for each. The message must say so, since naming a count of 1
  // would explain nothing.
  const MStatus refused = meshfill::checkRayMemory(1, 8, 12, huge, available);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.errorString().str().find("one chord across a box this large may add"),
            std::string::npos)
      << refused.errorString();
  // The same mesh and memory with a box 1e6 across: the diagonal times 1e-4 is now about 173
  // points, which fits easily.
  EXPECT_TRUE(meshfill::checkRayMemory(1, 8, 12, MPoint(1e6, 1e6, 1e6), available));
}

// A preview's drawing needs room of its own: a count that fits without one may not with one,
// for both commands.
TEST(Memory, APreviewNeedsRoomForItsDrawing) {
  constexpr auto kDrawn = meshfill::PreviewCost::kDrawn;
  const int count = 100000000;
  const std::uint64_t without = meshfill::estimateRayPeakBytes(count, 0, 0, kUnitExtents);
  // The drawing adds at least 16 bytes a point, so 1.6e9 bytes for these 1e8 points.
  EXPECT_GE(meshfill::estimateRayPeakBytes(count, 0, 0, kUnitExtents, kDrawn),
            without + 16ull * count);
  // The memory offered is exactly the estimate without a preview. It passes, so the limit itself
  // is allowed, and the same amount is refused once the drawing is added.
  EXPECT_TRUE(meshfill::checkRayMemory(count, 0, 0, kUnitExtents, without));
  EXPECT_FALSE(meshfill::checkRayMemory(count, 0, 0, kUnitExtents, without, kDrawn));
  const std::uint64_t voxelWithout = meshfill::estimateVoxelPeakBytes(count, 0, 0);
  EXPECT_TRUE(meshfill::checkVoxelMemory(count, 0, 0, voxelWithout));
  EXPECT_FALSE(meshfill::checkVoxelMemory(count, 0, 0, voxelWithout, kDrawn));
}

// A voxel run holds the longest voxel list VoxelFiller can make besides its samples: two
// corners of 32 bytes (four doubles) for each of the 32^3 cells, 2 MiB, however few points are
// asked for and however small the mesh.
TEST(Memory, AVoxelRunCountsTheLongestVoxelList) {
  // 2 corners x 32 bytes x 32768 cells = 2097152 bytes.
  const std::uint64_t list = 2ull * 32 * 32 * 32 * 32;
  EXPECT_GE(meshfill::estimateVoxelPeakBytes(1, 8, 12), list);
  // The samples (32 bytes a point) come on top of it.
  EXPECT_GE(meshfill::estimateVoxelPeakBytes(1000, 8, 12), list + 1000ull * 32);
  // 1 MiB is ample for one sample and this small mesh, so the refusal shows that the list is
  // counted.
  const MStatus refused = meshfill::checkVoxelMemory(1, 8, 12, list / 2);
  EXPECT_EQ(refused.statusCode(), MStatus::kInsufficientMemory) << refused;
  EXPECT_TRUE(meshfill::checkVoxelMemory(1, 8, 12, 64ull << 20));
}

// The value is in kB and comes back in bytes; this one is the 21.3 GiB used above. MemFree stands
// before it in the text and must not be taken for it.
TEST(Memory, ReadsMemAvailableFromMeminfo) {
  EXPECT_EQ(meshfill::parseMemAvailable("MemTotal:       32768000 kB\n"
                                        "MemFree:         1000000 kB\n"
                                        "MemAvailable:   22334668 kB\n"
                                        "Buffers:          123456 kB\n"),
            22334668ull * 1024);
  // Without the line the answer is empty and not 0: the memory check goes ahead when the amount is
  // unknown, while 0 would refuse every run.
  EXPECT_EQ(meshfill::parseMemAvailable("MemTotal: 1 kB\n"), std::nullopt);
  const auto live = meshfill::availableMemoryBytes();
  ASSERT_TRUE(live.has_value());  // Linux has /proc/meminfo
  EXPECT_GT(*live, 0u);
}

// ----------------------------------------------------------------------------------------------
// The program, run as a user runs it

using apptest::ProgramRun;
using apptest::runProgram;

// Both paths come from the build, so the tests run the program that was built with them and find
// the knot whatever directory they start in.
const std::string kProgram = MESHFILL_BIN_DIR "/meshfill";
const std::string kKnot = MESHFILL_SOURCE_DIR "/examples/knot.obj";

// Runs the built program in a directory of its own. GoogleTest makes a new fixture for each test,
// so files left by one test cannot satisfy the checks of another.
class Program : public ::testing::Test {
protected:
  // Each test starts with the unit cube: 12 triangles, closed, volume 1. Tests that compare the
  // directory's entries count on cube.obj being the one file here, so a file added in this place
  // means changing them.
  void SetUp() override {
    apptest::writeFile(dir / "cube.obj",
                       apptest::objText(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1))));
  }
  // The temporary directory is the program's working directory, so tests name files without a path
  // and messages can be compared without one. `environment` is added to the test's own
  // environment.
  ProgramRun run(const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {}) {
    return runProgram(kProgram, args, dir.path(), environment);
  }

  apptest::TempDir dir;
};

// The bounds count as inside, and `slack` widens the box by that much on all sides. The ray test
// allows 1e-5 because its points may land slightly off a face; the uniform test passes 0.
bool within(const std::array<double, 3>& p, const MPoint& lo, const MPoint& hi, double slack) {
  return p[0] >= lo.x - slack && p[0] <= hi.x + slack && p[1] >= lo.y - slack &&
         p[1] <= hi.y + slack && p[2] >= lo.z - slack && p[2] <= hi.z + slack;
}

TEST_F(Program, RayFillsTheCubeAndReportsEachPhase) {
  const ProgramRun r =
      run({"ray", "cube.obj", "-n", "1000", "-o", "pts.ply", "--seed", "7", "--stats"});
  ASSERT_EQ(r.exitCode, 0) << r;
  // With --stats the line saying what was written is left out, so a clean run says nothing at all
  // on stderr.
  EXPECT_EQ(r.err, "");

  const auto points = apptest::readPoints(dir / "pts.ply");
  ASSERT_EQ(points.size(), 1000u);
  for (const auto& p : points)
    ASSERT_TRUE(within(p, MPoint(0, 0, 0), MPoint(1, 1, 1), 1e-5))
        << p[0] << " " << p[1] << " " << p[2];

  // regex_match has to cover the whole output, so this fixes the order of the phases and lets no
  // extra line in. The times vary and are matched by shape, with one decimal.
  const std::regex lines(
      "load: [0-9]+\\.[0-9] ms\ngraph: [0-9]+\\.[0-9] ms\nfill: [0-9]+\\.[0-9] ms\n"
      "write: [0-9]+\\.[0-9] ms\nseed: 7\ntriangles: 12\npoints: ([0-9]+) \\(asked 1000\\)\n"
      "written: 1000\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(r.out, match, lines)) << r;
  // A chord may add more than one point, so the sampler can pass the count; the file still holds
  // exactly the 1000 asked for.
  EXPECT_GE(std::stoul(match[1]), points.size());  // what the node made, of which 1000 written
}

TEST_F(Program, SeedMakesRunsRepeatable) {
  ASSERT_EQ(run({"ray", "cube.obj", "-n", "300", "-o", "a.ply", "--seed", "11"}).exitCode, 0);
  ASSERT_EQ(run({"ray", "cube.obj", "-n", "300", "-o", "b.ply", "--seed", "11"}).exitCode, 0);
  ASSERT_EQ(run({"ray", "cube.obj", "-n", "300", "-o", "c.ply", "--seed", "12"}).exitCode, 0);
  const std::string a = apptest::readFile(dir / "a.ply");
  // `readFile` gives an empty string for a missing file, so without this check two files that were
  // never written would compare equal.
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, apptest::readFile(dir / "b.ply"));
  // A program that ignored --seed and used a fixed one would pass the comparison above but not
  // this one.
  EXPECT_NE(a, apptest::readFile(dir / "c.ply"));
}

// Neither -n nor -o is given: 100 points go to points.ply.
TEST_F(Program, RayDefaultsToTheNodesCountAndPointsPly) {
  const ProgramRun r = run({"ray", "cube.obj"});
  ASSERT_EQ(r.exitCode, 0) << r;
  EXPECT_EQ(apptest::readPoints(dir / "points.ply").size(), 100u);
}

// Without --seed every run draws its own seed, says it with --stats, and that seed repeats
// the run exactly: for each command.
TEST_F(Program, RunsWithoutASeedDifferAndTheirSeedRepeatsThem) {
  for (const char* command : {"ray", "voxel", "uniform"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> seeds;
    for (const char* name : {"a.ply", "b.ply"}) {
      const ProgramRun r = run({command, "cube.obj", "-n", "200", "-o", name, "--stats"});
      ASSERT_EQ(r.exitCode, 0) << r;
      std::smatch match;
      // `match` points into `r.out`, so the seed is copied into `seeds` before `r` ends with this
      // turn of the loop. The line feed in front keeps the pattern to a line that starts with
      // "seed:".
      ASSERT_TRUE(std::regex_search(r.out, match, std::regex("\nseed: ([0-9]+)\n"))) << r;
      seeds.push_back(match[1]);
    }
    EXPECT_NE(seeds[0], seeds[1]);
    EXPECT_NE(apptest::readFile(dir / "a.ply"), apptest::readFile(dir / "b.ply"));
    // The first run's seed is given back as --seed. Comparing whole files checks the order and the
    // exact bytes of the points, not just their number.
    ASSERT_EQ(run({command, "cube.obj", "-n", "200", "-o", "again.ply", "--seed", seeds[0]})
                  .exitCode,
              0);
    EXPECT_EQ(apptest::readFile(dir / "again.ply"), apptest::readFile(dir / "a.ply"));
  }
}

// --density D asks D times the mesh's volume, rounded: the unit cube at 150 gives 150 points, a
// cube of side 2 gives 1200, the unit cube far from the origin 150 again, at 1 and 0.5 one; a
// mesh turned inside out is refused, before any file is written.
TEST_F(Program, DensityAsksPointsPerUnitOfVolume) {
  apptest::writeFile(dir / "big.obj",
                     apptest::objText(testmesh::box(MPoint(0, 0, 0), MPoint(2, 2, 2))));
  // Far from the origin: a volume summed about the origin would lose it to cancellation.
  const MPoint far(12345678.9, -9876543.21, 7654321.123);
  apptest::writeFile(dir / "far.obj", apptest::objText(testmesh::box(
                                          far, MPoint(far.x + 1, far.y + 1, far.z + 1))));
  // The expected count is density x volume: 150 x 1 = 150, 150 x 2^3 = 1200, and 0.5 x 1 rounds up
  // to 1.
  const struct {
    const char* mesh;
    const char* density;
    std::size_t points;
  } cases[] = {{"cube.obj", "150", 150}, {"big.obj", "150", 1200}, {"far.obj", "150", 150},
               // The fewest points there are, exactly and by rounding.
               {"cube.obj", "1", 1},     {"cube.obj", "0.5", 1}};
  for (const auto& c : cases) {
    const ProgramRun r =
        run({"uniform", c.mesh, "--density", c.density, "-o", "d.ply", "--stats"});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(apptest::readPoints(dir / "d.ply").size(), c.points) << c.mesh;
    // The statistics must report the count worked out from the density as the one asked for,
    // though no -n was given.
    EXPECT_NE(r.out.find("(asked " + std::to_string(c.points) + ")"), std::string::npos) << r;
  }
  testmesh::TriMesh inverted = testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1));
  // Swapping two corners turns each triangle's winding round, which changes the sign of the
  // volume: the unit cube now measures -1.
  for (auto& t : inverted.triangles) std::swap(t[1], t[2]);
  apptest::writeFile(dir / "inverted.obj", apptest::objText(inverted));
  const ProgramRun r = run({"ray", "inverted.obj", "--density", "150", "-o", "i.ply"});
  // Status 1 and not 2: the arguments are fine, and the fault shows only after the mesh has been
  // read.
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_EQ(r.errLines(),
            std::vector<std::string>{"meshfill: --density needs a mesh that encloses a volume; "
                                     "'inverted.obj' has a signed volume of -1 (inside "
                                     "out?); nothing written"})
      << r;
  EXPECT_FALSE(apptest::fileExists(dir / "i.ply"));
}

// A usage error stops the run before the mesh is read: a mesh that is not there is never
// reported, nothing is written, and the status is 2.
TEST_F(Program, UsageErrorsComeBeforeTheMeshIsRead) {
  // Each line has a sound mesh argument as far as its form goes, and one mistake in the options or
  // in how they combine. "4,4,1" is such a case: a valid resolution by itself that the voxel
  // command refuses.
  const std::vector<std::vector<std::string>> cases = {
      {"ray", "nothere.obj", "-o", "out.txt"},
      {"voxel", "nothere.obj", "--voxels", "v.foo"},
      {"uniform", "nothere.obj", "--preview", "p.jpg"},
      {"ray", "nothere.obj", "--preview", "p.png", "--size", "10x10"},
      {"voxel", "nothere.obj", "-r", "4,4,1"},
      {"ray", "nothere.obj", "-n", "1.5"},
      {"ray", "nothere.obj", "-n", "5", "--density", "3"},
  };
  for (const auto& args : cases) {
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, 2) << r;
    // The mesh does not exist, so a run that tried to open it would name it on stderr.
    EXPECT_EQ(r.err.find("nothere.obj"), std::string::npos) << r;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"cube.obj"}) << r;
  }
}

// Extension (or --format) -> the bytes that start the file, with exactly the count asked.
TEST_F(Program, EachExtensionGetsItsFormat) {
  const struct {
    std::vector<std::string> args;
    const char* file;
    // The bytes the file must begin with. The first character also tells the formats apart below:
    // 'p' for PLY, 'x' for CSV, anything else for NPY.
    std::string start;
  } cases[] = {
      {{"-o", "p.ply"}, "p.ply", "ply\nformat binary_little_endian 1.0\n"},
      {{"-o", "p.PLY", "--format", "ascii"}, "p.PLY", "ply\nformat ascii 1.0\n"},
      {{"-o", "p"}, "p", "ply\nformat binary_little_endian 1.0\n"},
      {{"-o", "p.csv"}, "p.csv", "x,y,z\n"},
      {{"-o", "p.npy"}, "p.npy", "\x93NUMPY\x01"},
      {{"-o", "p.txt", "--format", "npy", "--dtype", "float32"}, "p.txt", "\x93NUMPY\x01"},
  };
  for (const auto& c : cases) {
    // 37 is an unusual number, so finding it in a header is no accident of a default such as 100.
    std::vector<std::string> args = {"ray", "cube.obj", "-n", "37"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r;
    const std::string bytes = apptest::readFile(dir / c.file);
    EXPECT_EQ(bytes.substr(0, c.start.size()), c.start) << c.file;
    // PLY and NPY state their number of points in the header, which is searched as text even when
    // the body is binary. The CSV row has no such header, so its first line is all that is
    // checked.
    if (c.start[0] == 'p') {
      EXPECT_NE(bytes.find("element vertex 37\n"), std::string::npos) << c.file;
    }
    if (c.start[0] != 'p' && c.start[0] != 'x') {
      EXPECT_NE(bytes.find("'shape': (37, 3)"), std::string::npos) << c.file;
    }
  }
}

TEST_F(Program, OutputFormatFollowsTheExtensionOrTheOption) {
  ASSERT_EQ(run({"ray", "cube.obj", "-n", "50", "-o", "p.csv"}).exitCode, 0);
  EXPECT_EQ(apptest::readFile(dir / "p.csv").substr(0, 6), "x,y,z\n");
  EXPECT_GE(apptest::readPoints(dir / "p.csv").size(), 50u);

  // --format wins over the extension: p.xyz holds ASCII PLY. It is read as raw bytes because
  // `readPoints` goes by the name and would parse it as XYZ text.
  ASSERT_EQ(run({"ray", "cube.obj", "-n", "50", "-o", "p.xyz", "--format", "ascii"}).exitCode, 0);
  EXPECT_NE(apptest::readFile(dir / "p.xyz").find("format ascii 1.0\n"), std::string::npos);
}

TEST_F(Program, KnotIsClosedAndEveryPointLiesInsideIt) {
  const ProgramRun info = run({"info", kKnot});
  ASSERT_EQ(info.exitCode, 0) << info;
  // Each line is searched with the line feed before and after it, so "open edges: 0" cannot match
  // the start of a longer number or the end of another line.
  for (const char* line : {"\nopen edges: 0\n", "\nnon-manifold edges: 0\n", "\nclosed: yes\n",
                           "\nodd chords: 0 of 2000 (0.0%)\n"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info;

  const ProgramRun r = run({"ray", kKnot, "-n", "2000", "-o", "knot.xyz", "--seed", "3"});
  ASSERT_EQ(r.exitCode, 0) << r;
  // Closed: no warning, only what was written.
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_TRUE(apptest::isWroteLine(r.errLines()[0], "meshfill: wrote 2000 points to 'knot.xyz' (XYZ, "))
      << r;
  const auto points = apptest::readPoints(dir / "knot.xyz");
  ASSERT_GE(points.size(), 2000u);

  // Imported with the program's own importer, so the points are judged against the same vertices
  // and triangles that were filled.
  meshfill::ImportedMesh knot;
  ASSERT_TRUE(meshfill::importMesh(kKnot, knot));
  testmesh::TriMesh mesh{knot.vertices, knot.triangles};
  // A point exactly on a crossing (a draw of 0 or 1) may test either way.
  std::size_t outside = 0;
  for (const auto& p : points) outside += !testmesh::insideByParity(mesh, MPoint(p[0], p[1], p[2]));
  // At most 1 in 500, so 4 of 2000 points, may test outside for the reason given above.
  EXPECT_LE(outside, points.size() / 500) << outside << " of " << points.size() << " outside";
}

TEST_F(Program, InfoReportsSizeBoundsAndOpenEdges) {
  apptest::writeFile(dir / "open.obj", apptest::objText(testmesh::openBox(
                                           MPoint(-1, 0, 2), MPoint(1, 3, 6), true, false)));
  // The box has a different extent on each axis, 1 - (-1) = 2, 3 - 0 = 3 and 6 - 2 = 4, so
  // mixed-up axes would show. Leaving out the top takes 2 of the 12 triangles and opens its 4
  // edges.
  const ProgramRun r = run({"info", "open.obj"});
  ASSERT_EQ(r.exitCode, 0) << r;
  const std::string expectedStart =
      "mesh: open.obj\nvertices: 8\ntriangles: 10\nbounds min: -1 0 2\nbounds max: 1 3 6\n"
      "extents: 2 3 4\nopen edges: 4\nnon-manifold edges: 0\nmisoriented edges: 0\nclosed: no\n"
      "odd chords: ";
  ASSERT_EQ(r.out.substr(0, expectedStart.size()), expectedStart) << r;
  // Chords through the missing top cross the box once.
  std::smatch match;
  // Which chords are drawn is not fixed by this test, so it asks for some odd ones and not for a
  // number.
  ASSERT_TRUE(std::regex_search(r.out, match, std::regex("odd chords: ([0-9]+) of 2000")));
  EXPECT_GT(std::stoi(match[1]), 0);

  // The closed cube is the counterpart: no chord may cross it an odd number of times.
  const ProgramRun cube = run({"info", "cube.obj"});
  EXPECT_NE(cube.out.find("\nclosed: yes\nodd chords: 0 of 2000 (0.0%)\n"), std::string::npos)
      << cube;
}

TEST_F(Program, RayWarnsOnceAboutAnOpenMeshAndStillRuns) {
  apptest::writeFile(dir / "open.obj", apptest::objText(testmesh::openBox(
                                           MPoint(0, 0, 0), MPoint(1, 1, 1), true, false)));
  const ProgramRun r = run({"ray", "open.obj", "-n", "200", "-o", "open.ply"});
  ASSERT_EQ(r.exitCode, 0) << r;
  // The warning comes first and the line on the written file second; two lines in all means that
  // the warning is not repeated.
  ASSERT_EQ(r.errLines().size(), 2u) << r;
  EXPECT_NE(r.errLines()[0].find("warning"), std::string::npos) << r;
  EXPECT_TRUE(apptest::isWroteLine(r.errLines()[1], "meshfill: wrote 200 points to 'open.ply'")) << r;
  EXPECT_NE(r.err.find("not closed (4 open edges, 0 non-manifold edges)"), std::string::npos) << r;
  EXPECT_GE(apptest::readPoints(dir / "open.ply").size(), 200u);
}

// A flat sheet: no chord crosses it twice, so the sampler gives up and says so itself.
TEST_F(Program, RayWritesWhatItFoundAndFailsWhenTheCountIsNotReached) {
  apptest::writeFile(dir / "sheet.obj", apptest::objText(testmesh::sheet(2.0, 0.5)));
  // Missing the count is a failure (status 1), yet the points found so far are written, and the
  // file must still be a well-formed PLY that `readPoints` accepts.
  const ProgramRun r = run({"ray", "sheet.obj", "-n", "100", "-o", "sheet.ply"});
  EXPECT_EQ(r.exitCode, 1) << r;
  const auto lines = r.errLines();
  ASSERT_EQ(lines.size(), 2u) << r;  // our warning, the sampler's message; nothing repeated
  EXPECT_NE(lines[0].find("not closed"), std::string::npos) << r;
  EXPECT_LT(apptest::readPoints(dir / "sheet.ply").size(), 100u);
}

// ----------------------------------------------------------------------------------------------
// The uniform command

// Exactly the count, every point inside the knot by CGAL's exact test, and the phases, the
// threads and the counts in --stats.
TEST_F(Program, UniformFillsTheKnotExactlyAndReportsEachPhase) {
  const ProgramRun r = run({"uniform", kKnot, "-n", "3000", "-o", "knot.ply", "--seed", "5",
                            "--threads", "2", "--stats"});
  ASSERT_EQ(r.exitCode, 0) << r;
  EXPECT_EQ(r.err, "");
  // The thread count may be reported as 1 although 2 were asked for. Unlike the ray command, made
  // and asked are the same number here, 3000.
  const std::regex lines(
      "load: [0-9]+\\.[0-9] ms\ngraph: [0-9]+\\.[0-9] ms\nfill: [0-9]+\\.[0-9] ms\n"
      "write: [0-9]+\\.[0-9] ms\nseed: 5\nthreads: [12]\ntriangles: 6912\n"
      "points: 3000 \\(asked 3000\\)\nwritten: 3000\n");
  EXPECT_TRUE(std::regex_match(r.out, lines)) << r;

  const auto points = apptest::readPoints(dir / "knot.ply");
  ASSERT_EQ(points.size(), 3000u);
  meshfill::ImportedMesh knot;
  ASSERT_TRUE(meshfill::importMesh(kKnot, knot));
  // No point may lie outside, whereas the ray test above forgives a few: the test is exact, so
  // rounding cannot serve as an excuse.
  const testmesh::ExactInside exact(testmesh::TriMesh{knot.vertices, knot.triangles});
  std::size_t outside = 0;
  for (const auto& p : points) outside += !exact.inside(MPoint(p[0], p[1], p[2]));
  EXPECT_EQ(outside, 0u);
}

// The seed decides the file, the threads do not; without --seed the node's seed (0) holds.
TEST_F(Program, UniformSeedGivesTheSameFileOnAnyThreadCount) {
  // Runs one fill and gives the file's bytes. It uses EXPECT and not ASSERT because the fatal
  // macros return without a value, which a function with a result cannot do.
  const auto file = [&](const std::vector<std::string>& extra, const std::string& name) {
    std::vector<std::string> args = {"uniform", kKnot, "-n", "20000", "-o", name};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r;
    return apptest::readFile(dir / name);
  };
  // The file from a single thread is the reference. Comparing bytes means that the points' order
  // must not depend on how the work is shared out either.
  const std::string one = file({"--seed", "9", "--threads", "1"}, "t1.ply");
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(file({"--seed", "9", "--threads", "2"}, "t2.ply"), one);
  EXPECT_EQ(file({"--seed", "9", "--threads", "15"}, "t15.ply"), one);
  // Shows that the seed reaches the sampler; otherwise the comparisons above would hold for files
  // that are always the same.
  EXPECT_NE(file({"--seed", "10"}, "s10.ply"), one);
}

// This box lacks a different side from the one in the ray test, again with 4 open edges. The run
// warns but still delivers the full count.
TEST_F(Program, UniformWarnsAboutAnOpenMeshAndFillsItByParity) {
  apptest::writeFile(dir / "open.obj", apptest::objText(testmesh::openBox(
                                           MPoint(0, 0, 0), MPoint(1, 1, 1), false, true)));
  const ProgramRun r = run({"uniform", "open.obj", "-n", "500", "-o", "open.ply"});
  ASSERT_EQ(r.exitCode, 0) << r;
  ASSERT_EQ(r.errLines().size(), 2u) << r;
  EXPECT_TRUE(apptest::isWroteLine(r.errLines()[1], "meshfill: wrote 500 points to 'open.ply'")) << r;
  EXPECT_NE(r.err.find("not closed (4 open edges, 0 non-manifold edges)"), std::string::npos) << r;
  const auto points = apptest::readPoints(dir / "open.ply");
  ASSERT_EQ(points.size(), 500u);
  // No slack at all: even with a side missing, a point beyond the box by the smallest amount
  // fails.
  for (const auto& p : points) ASSERT_TRUE(within(p, MPoint(0, 0, 0), MPoint(1, 1, 1), 0.0));
}

// A mesh without inside: the node says why, the empty file is written, the run fails. A flat
// sheet is refused before any point is drawn; both sides of a tilted square only once the
// points drawn keep missing.
TEST_F(Program, UniformOfASheetWritesAnEmptyFileAndFails) {
  testmesh::TriMesh twoSided;
  // The four corners lie on the plane z = 0.25x + 0.375y, all exact in binary, so the square is
  // truly flat while its bounding box is not. That gets it past the check that stops the level
  // sheet.
  twoSided.vertices = {{0, 0, 0}, {1, 0, 0.25}, {1, 1, 0.625}, {0, 1, 0.375}};
  // Two triangles, then the same two with their winding reversed. The warning counts 2 repeated
  // faces, and the 4 open edges are those of the single square left when they are dropped.
  twoSided.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
  const struct {
    const char* name;
    testmesh::TriMesh mesh;
    // Beginnings are enough since the program's lines may go on. Their number is checked exactly,
    // so the program may not add a reason of its own after the filler's.
    std::vector<std::string> lines;  // the beginnings of the lines on stderr
  } cases[] = {
      {"flat",
       testmesh::sheet(2.0, 0.5),
       {"meshfill: warning: 'sheet.obj' is not closed (4 open edges, 0 non-manifold edges)",
        "UniformFiller: the mesh is flat (its box is 2 x 2 x 0)"}},
      {"two_sided",
       twoSided,
       {"meshfill: warning: 'sheet.obj' is not closed (4 open edges, 0 non-manifold edges once 2 "
        "repeated faces are dropped)",
        "UniformFiller: 1048576 points in a row drawn on the surface's cells fell outside: the "
        "mesh encloses next to no volume; no points made"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both meshes use the same file name, so the expected warnings can name sheet.obj in either
    // case.
    apptest::writeFile(dir / "sheet.obj", apptest::objText(c.mesh));
    const ProgramRun r = run({"uniform", "sheet.obj", "-n", "100", "-o", "sheet.ply", "--stats"});
    EXPECT_EQ(r.exitCode, 1) << r;
    const auto lines = r.errLines();
    ASSERT_EQ(lines.size(), c.lines.size()) << r;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << r;
    EXPECT_NE(r.out.find("\npoints: 0 (asked 100)\nwritten: 0\n"), std::string::npos) << r;
    // The file must exist as a PLY with 0 vertices: `readPoints` reports a missing or empty file
    // as a failure, even though it returns no points for it.
    EXPECT_TRUE(apptest::readPoints(dir / "sheet.ply").empty());
  }
}

TEST_F(Program, UniformDrawsAPreview) {
  const ProgramRun r = run({"uniform", "cube.obj", "-n", "20000", "-o", "u.ply", "--preview",
                            "u.png", "--size", "160x120", "--stats"});
  ASSERT_EQ(r.exitCode, 0) << r;
  // Drawing is a phase of its own in the statistics, right after the writing.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nwrite: [0-9.]+ ms\npreview: [0-9.]+ ms\n")))
      << r;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // Fatal, as the size means nothing if the file is not a readable PNG.
  ASSERT_TRUE(testpng::read(dir / "u.png", width, height, rgba));
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
}

// ----------------------------------------------------------------------------------------------
// The voxel command

using Point3 = std::array<double, 3>;
// One voxel as two opposite corners; `readVoxelList` checks that `lo` is below `hi` on each axis.
struct VoxelBox {
  Point3 lo, hi;
};

// The voxel list written with --voxels as corner points: pairs, each minimum corner below its
// maximum corner on every axis.
std::vector<VoxelBox> readVoxelList(const std::string& path) {
  const auto corners = apptest::readPoints(path);
  // An odd number means half a voxel. The test fails here, and the loop below leaves the unpaired
  // corner out instead of reading past the end.
  EXPECT_EQ(corners.size() % 2, 0u) << path;
  std::vector<VoxelBox> voxels;
  for (std::size_t i = 0; i + 1 < corners.size(); i += 2) {
    // Points 2i and 2i + 1 of the file belong to voxel i, which is why the message below divides
    // by 2.
    const VoxelBox box{corners[i], corners[i + 1]};
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_LT(box.lo[k], box.hi[k]) << "voxel " << i / 2 << " axis " << k;
    voxels.push_back(box);
  }
  return voxels;
}

// The samples that lie in no voxel's closed box.
std::size_t outsideEveryVoxel(const std::vector<Point3>& points,
                              const std::vector<VoxelBox>& voxels) {
  // Compares each sample with each voxel, which is quick enough for a few thousand of both. Bounds
  // count as inside, so a sample on the face between two voxels is never reported as lost.
  std::size_t outside = 0;
  for (const Point3& p : points) {
    bool in = false;
    for (const VoxelBox& v : voxels)
      in = in || (p[0] >= v.lo[0] && p[0] <= v.hi[0] && p[1] >= v.lo[1] && p[1] <= v.hi[1] &&
                  p[2] >= v.lo[2] && p[2] <= v.hi[2]);
    outside += !in;
  }
  return outside;
}

// The "v" lines of an OBJ file.
std::vector<Point3> objVertices(const std::string& path) {
  std::vector<Point3> vertices;
  std::istringstream in(apptest::readFile(path));
  for (std::string line; std::getline(in, line);) {
    // The blank after the v matters: lines starting with "vn" or "vt" are not vertices.
    if (line.rfind("v ", 0) != 0) continue;
    Point3 v{};
    std::istringstream words(line.substr(2));
    words >> v[0] >> v[1] >> v[2];
    // Catches a line with fewer than three numbers, which would otherwise pass as a vertex with
    // zeros in it.
    EXPECT_TRUE(words) << line;
    vertices.push_back(v);
  }
  return vertices;
}

// The unit cube at 4 cells a side. The lowest of the four levels the grid tests lies on the
// cube's floor, which is not inside, so 4 x 4 x 3 voxels are solid:
//
//   z = 1    +---------+   level 0.75  -> voxel z 0.625 .. 0.875
//            |         |   level 0.50  -> voxel z 0.375 .. 0.625
//            |         |   level 0.25  -> voxel z 0.125 .. 0.375
//   z = 0    +---------+   level 0     (the floor: empty)
TEST_F(Program, VoxelFillsTheCubesVoxelsAndReportsEachPhase) {
  const ProgramRun r = run({"voxel", "cube.obj", "-r", "4", "-n", "1000", "-o", "pts.ply",
                            "--voxels", "vox.ply", "--seed", "7", "--stats"});
  ASSERT_EQ(r.exitCode, 0) << r;
  EXPECT_EQ(r.err, "");

  const auto voxels = readVoxelList(dir / "vox.ply");
  // 4 x 4 x 3 = 48. This is fatal so that the checks on each voxel cannot pass on an empty list.
  ASSERT_EQ(voxels.size(), 48u);
  for (const VoxelBox& v : voxels) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(v.hi[k] - v.lo[k], 0.25, 1e-6);
    // In z the voxels reach from 0.25 - 0.125 = 0.125 to 0.75 + 0.125 = 0.875, half a cell around
    // the lowest and the highest solid level, while x and y fill the cube from 0 to 1.
    EXPECT_TRUE(within(v.lo, MPoint(0, 0, 0.125), MPoint(1, 1, 0.875), 1e-6));
    EXPECT_TRUE(within(v.hi, MPoint(0, 0, 0.125), MPoint(1, 1, 0.875), 1e-6));
  }
  const auto points = apptest::readPoints(dir / "pts.ply");
  ASSERT_EQ(points.size(), 1000u);
  EXPECT_EQ(outsideEveryVoxel(points, voxels), 0u);

  // The grid line follows from the drawing above: z starts half a cell below level 0, at -0.125,
  // and ends at 0.875. The name of the voxelizer and the OpenGL version depend on the machine, so
  // any text is taken for them.
  const std::regex lines(
      "load: [0-9]+\\.[0-9] ms\nvoxelize: [0-9]+\\.[0-9] ms\nsample: [0-9]+\\.[0-9] ms\n"
      "write: [0-9]+\\.[0-9] ms\nseed: 7\ntriangles: 12\nresolution: 4\u00d74\u00d74\n"
      "voxelizer: [^\n]+, OpenGL [^\n]+\nvoxels: 48\ngrid: 0 0 -0.125 to 1 1 0.875\n"
      "voxel size: 0.25 0.25 0.25\npoints: 1000 \\(asked 1000\\)\nwritten: 1000\n");
  EXPECT_TRUE(std::regex_match(r.out, lines)) << r;
}

TEST_F(Program, VoxelsOfTheKnotLieInsideItAndHoldEverySample) {
  // The resolution differs between the axes, and the knot is no box, so unlike the cube's this
  // list cannot be written down beforehand. The checks below test each voxel and each sample
  // instead.
  const ProgramRun r = run({"voxel", kKnot, "-r", "24,24,12", "-n", "3000", "-o", "knot.xyz",
                            "--voxels", "knot-voxels.ply", "--seed", "2"});
  ASSERT_EQ(r.exitCode, 0) << r;
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_TRUE(apptest::isWroteLine(r.errLines()[0], "meshfill: wrote 3000 points to 'knot.xyz' (XYZ, "))
      << r;
  // Points and voxels are reported on one line, so this looks further along the same line that was
  // checked above.
  EXPECT_NE(r.err.find(" voxels to 'knot-voxels.ply' (corners as binary PLY, "),
            std::string::npos)
      << r;
  const auto voxels = readVoxelList(dir / "knot-voxels.ply");
  // Guards the checks that follow: with no voxels at all, none could lie outside the mesh.
  ASSERT_GT(voxels.size(), 100u);
  const auto points = apptest::readPoints(dir / "knot.xyz");
  ASSERT_EQ(points.size(), 3000u);
  EXPECT_EQ(outsideEveryVoxel(points, voxels), 0u);

  // A voxel is solid when the point it was tested at, its centre, lies inside the mesh.
  meshfill::ImportedMesh knot;
  ASSERT_TRUE(meshfill::importMesh(kKnot, knot));
  const testmesh::TriMesh mesh{knot.vertices, knot.triangles};
  std::size_t outside = 0;
  for (const VoxelBox& v : voxels) {
    // The midpoint of the corners gives back the tested point, as a voxel reaches half a cell to
    // each side of it.
    const MPoint centre((v.lo[0] + v.hi[0]) / 2, (v.lo[1] + v.hi[1]) / 2, (v.lo[2] + v.hi[2]) / 2);
    outside += !testmesh::insideByParity(mesh, centre);
  }
  EXPECT_EQ(outside, 0u) << "of " << voxels.size() << " voxels";
}

TEST_F(Program, VoxelSeedMakesRunsRepeatable) {
  // Two runs with one seed, then a third with another. No -r is given, so this covers the default
  // resolution as well.
  for (const char* name : {"a", "b"}) {
    ASSERT_EQ(run({"voxel", "cube.obj", "-n", "300", "-o", std::string(name) + ".ply", "--seed",
                   "11"})
                  .exitCode,
              0);
  }
  ASSERT_EQ(run({"voxel", "cube.obj", "-n", "300", "-o", "c.ply", "--seed", "12"}).exitCode, 0);
  const std::string a = apptest::readFile(dir / "a.ply");
  // Makes sure that there is something to compare: two missing files would be equal too.
  EXPECT_EQ(apptest::readPoints(dir / "a.ply").size(), 300u);
  EXPECT_EQ(a, apptest::readFile(dir / "b.ply"));
  EXPECT_NE(a, apptest::readFile(dir / "c.ply"));
}

TEST_F(Program, VoxelBoxesObjHoldsTheListsVoxels) {
  // Three different counts, so that a mix-up of axes changes the list. The two runs draw different
  // seeds, which may change the samples but not the voxels.
  ASSERT_EQ(run({"voxel", "cube.obj", "-r", "2,4,3", "-o", "p.ply", "--voxels", "v.ply"}).exitCode,
            0);
  ASSERT_EQ(run({"voxel", "cube.obj", "-r", "2,4,3", "-o", "p.ply", "--voxels", "v.obj"}).exitCode,
            0);
  const auto voxels = readVoxelList(dir / "v.ply");
  const auto vertices = objVertices(dir / "v.obj");
  ASSERT_FALSE(voxels.empty());
  // A box in the OBJ file has 8 vertices of its own, not shared with its neighbours, so the
  // vertices of voxel i start at 8i.
  ASSERT_EQ(vertices.size(), 8 * voxels.size());
  // Box corner k takes x, y, z from the maximum corner where bit 0, 1, 2 of k is set.
  for (std::size_t i = 0; i < voxels.size(); ++i) {
    for (std::size_t k = 0; k < 8; ++k) {
      for (std::size_t axis = 0; axis < 3; ++axis) {
        // Corner 5 is binary 101, for example: x and z from the maximum corner, y from the
        // minimum.
        const double want = (k >> axis) & 1 ? voxels[i].hi[axis] : voxels[i].lo[axis];
        // Exact equality, so the OBJ text must carry enough digits to bring back the doubles that
        // the binary PLY holds.
        EXPECT_EQ(vertices[8 * i + k][axis], want) << "voxel " << i << " corner " << k;
      }
    }
  }
}

// Without OpenGL the voxel list is computed on the CPU: for a cube at 4 cells a side no
// crossing lies near a tested level, so the list is the GPU's bit for bit, and with it the
// samples of the same seed. The ray command needs no OpenGL and says nothing about it.
TEST_F(Program, WithoutOpenGLTheSameVoxelsComeFromTheCpu) {
  const std::vector<std::string> noGL = {"MESHFILL_NO_GL=1"};
  // The reference run has the environment unchanged and so needs a working OpenGL context to be a
  // real comparison.
  const ProgramRun gpu = run({"voxel", "cube.obj", "-r", "4", "-n", "500", "-o", "gpu.ply",
                              "--voxels", "gpu-voxels.ply", "--seed", "5"});
  ASSERT_EQ(gpu.exitCode, 0) << gpu;
  const ProgramRun cpu = run({"voxel", "cube.obj", "-r", "4", "-n", "500", "-o", "cpu.ply",
                              "--voxels", "cpu-voxels.ply", "--seed", "5", "--stats"},
                             noGL);
  ASSERT_EQ(cpu.exitCode, 0) << cpu;
  // These two lines are all: the run has --stats, so there is no line about the written files, and
  // the switch to the CPU is not a failure.
  EXPECT_EQ(cpu.errLines(),
            (std::vector<std::string>{
                "meshfill: no OpenGL context (MESHFILL_NO_GL is set); continuing without OpenGL",
                "voxelize: no OpenGL context; computing the voxel list on the CPU"}))
      << cpu;
  EXPECT_NE(cpu.out.find("\nvoxelizer: CPU\nvoxels: 48\n"), std::string::npos) << cpu;

  const std::string voxels = apptest::readFile(dir / "gpu-voxels.ply");
  // Checks the reference before the bytes are compared, as two empty or missing lists would be
  // equal as well.
  EXPECT_EQ(readVoxelList(dir / "gpu-voxels.ply").size(), 48u);
  EXPECT_EQ(apptest::readFile(dir / "cpu-voxels.ply"), voxels);
  EXPECT_EQ(apptest::readFile(dir / "cpu.ply"), apptest::readFile(dir / "gpu.ply"));

  // The same environment for a command that draws nothing: without --stats one line remains, the
  // one on the written points.
  const ProgramRun ray = run({"ray", "cube.obj", "-n", "50", "-o", "ray.ply"}, noGL);
  EXPECT_EQ(ray.exitCode, 0) << ray;
  ASSERT_EQ(ray.errLines().size(), 1u) << ray;  // no word of OpenGL
  EXPECT_TRUE(apptest::isWroteLine(ray.errLines()[0], "meshfill: wrote 50 points to 'ray.ply'")) << ray;
}

// A flat sheet has a box without depth: the voxelization says so, and the program writes the
// empty list and no points, and fails without repeating the reason.
TEST_F(Program, VoxelOfAFlatSheetWritesEmptyFilesAndFails) {
  apptest::writeFile(dir / "sheet.obj", apptest::objText(testmesh::sheet(2.0, 0.5)));
  // The list's name ends in .obj to get boxes, and differs from sheet.obj so that the mesh is not
  // overwritten.
  const ProgramRun r =
      run({"voxel", "sheet.obj", "-n", "100", "-o", "sheet.ply", "--voxels", "sheet.obj.obj"});
  EXPECT_EQ(r.exitCode, 1) << r;
  const auto lines = r.errLines();
  // The warning about the open edges and the voxelizer's reason. A third line from the program
  // would only say again that no points were made.
  ASSERT_EQ(lines.size(), 2u) << r;
  EXPECT_NE(lines[0].find("not closed"), std::string::npos) << r;
  EXPECT_EQ(lines[1],
            "voxelize: the mesh's bounding box is flat (width 2, height 2, depth 0); the voxel "
            "list is left empty");
  // Asked for separately from the contents, because a failed run could also have left no file
  // behind.
  EXPECT_TRUE(apptest::fileExists(dir / "sheet.ply"));
  EXPECT_TRUE(apptest::readPoints(dir / "sheet.ply").empty());
  EXPECT_TRUE(objVertices(dir / "sheet.obj.obj").empty());
}

// Two slices over a cube and a thin slab far above it: the upper level lies in the gap and
// the lower one on the cube's floor, so no voxel is solid, though the box is not flat. The
// program says so itself.
//
//   z = 10.01  ====        slab
//   level 5.005            (the gap: empty)
//   z = 1      +--+        cube
//   level 0    +--+        (the floor: empty)
TEST_F(Program, VoxelWithNoSolidVoxelSaysSoAndFails) {
  testmesh::TriMesh shells = testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1));
  const testmesh::TriMesh slab = testmesh::box(MPoint(0, 0, 10), MPoint(1, 1, 10.01));
  const int offset = static_cast<int>(shells.vertices.size());
  shells.vertices.insert(shells.vertices.end(), slab.vertices.begin(), slab.vertices.end());
  // The slab's triangles count its own vertices from 0. Those now stand after the cube's 8, so
  // each index is moved up by 8.
  for (auto t : slab.triangles) shells.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  apptest::writeFile(dir / "shells.obj", apptest::objText(shells));
  // Two cells over a height of 10.01 are 5.005 each, which puts the tested levels at 0 and 5.005,
  // as drawn above.
  const ProgramRun r =
      run({"voxel", "shells.obj", "-r", "3,3,2", "-o", "none.ply", "--voxels", "none-voxels.ply"});
  EXPECT_EQ(r.exitCode, 1) << r;
  // Both shells are closed, so no warning comes first and this is the one line. The 100 is the
  // default count, as no -n was given.
  EXPECT_EQ(r.errLines(),
            std::vector<std::string>{
                "meshfill: no solid voxel at resolution 3\u00d73\u00d72; 0 of 100 points made"})
      << r;
  EXPECT_TRUE(apptest::readPoints(dir / "none.ply").empty());
  EXPECT_TRUE(readVoxelList(dir / "none-voxels.ply").empty());
}

// ----------------------------------------------------------------------------------------------
// Previews

struct Picture {
  int width = 0, height = 0;
  // Four bytes a pixel, row after row, as the reader returns them.
  std::vector<std::uint8_t> rgba;
  // Pixels unlike the view's background.
  std::size_t drawn() const {
    // One byte stands for all three colours, so this relies on a grey background. A picture
    // without pixels counts as having nothing drawn.
    const std::uint8_t background = rgba.empty() ? 0 : rgba[0];  // a corner: nothing there
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
      count += rgba[i] != background || rgba[i + 1] != background || rgba[i + 2] != background;
    return count;
  }
};

// If the file cannot be read the test fails but goes on, and the checks on the size or the number
// of drawn pixels then fail too.
Picture readPicture(const std::string& path) {
  Picture picture;
  EXPECT_TRUE(testpng::read(path, picture.width, picture.height, picture.rgba)) << path;
  return picture;
}

std::size_t differingPixels(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.rgba.size(), b.rgba.size());
  std::size_t count = 0;
  // The smaller size bounds the loop, so pictures of unequal size are reported above without
  // reading past the end of one. Red, green and blue are compared; alpha is left out.
  for (std::size_t i = 0; i + 3 < std::min(a.rgba.size(), b.rgba.size()); i += 4)
    count += !std::equal(&a.rgba[i], &a.rgba[i] + 3, &b.rgba[i]);
  return count;
}

// The picture is a refresh of the host's view, of the size asked, showing the mesh and what
// the filler's outputs feed into the preview shapes: more points draw more pixels, and a finer
// voxel grid draws other outlines.
TEST_F(Program, PreviewShowsTheMeshTheVoxelsAndThePoints) {
  // Runs a command with the same size and seed each time, so two pictures differ through the
  // arguments passed in and not through chance.
  const auto picture = [&](std::vector<std::string> args, const std::string& png) {
    args.insert(args.end(), {"--preview", png, "--size", "160x120", "--seed", "1", "--stats"});
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    // The preview's time stands between those for writing and the seed. The pattern works for both
    // commands because it starts after the phases whose names differ.
    const std::regex phases("\nwrite: [0-9.]+ ms\npreview: [0-9]+\\.[0-9] ms\nseed: 1\ntriangles: ");
    EXPECT_TRUE(std::regex_search(r.out, phases)) << r;
    return readPicture(dir / png);
  };
  // A single point covers next to nothing, so this picture serves as the one of the mesh alone.
  const Picture fewPoints = picture({"ray", "cube.obj", "-n", "1", "-o", "r1.ply"}, "r1.png");
  const Picture manyPoints =
      picture({"ray", "cube.obj", "-n", "20000", "-o", "r2.ply"}, "r2.png");
  EXPECT_EQ(fewPoints.width, 160);
  EXPECT_EQ(fewPoints.height, 120);
  // A twentieth of the 19200 pixels, that is 960: far more than one point could cover.
  EXPECT_GT(fewPoints.drawn(), 160u * 120 / 20);  // the mesh
  // 20000 points must change far more pixels than small differences in drawing would.
  EXPECT_GT(differingPixels(fewPoints, manyPoints), 500u);

  const Picture coarse =
      picture({"voxel", "cube.obj", "-r", "2", "-n", "1", "-o", "v1.ply"}, "v1.png");
  const Picture fine =
      picture({"voxel", "cube.obj", "-r", "8", "-n", "1", "-o", "v2.ply"}, "v2.png");
  // One sample in each run, so the difference comes from the voxels' outlines: 2 cells a side
  // against 8.
  EXPECT_GT(differingPixels(coarse, fine), 500u);
  EXPECT_GT(differingPixels(fewPoints, coarse), 500u);  // the outlines are drawn
}

struct PreviewProblem {
  const char* name;
  // Added to a voxel run that would succeed without them.
  std::vector<std::string> previewArgs;
  const char* message;  // part of the one line
  // Needed by the row whose preview path is a directory. They stay in place, so they also belong
  // to the entries expected after the run.
  std::vector<std::string> directories = {};  // made before the run
};

void PrintTo(const PreviewProblem& c, std::ostream* os) { *os << c.name; }

// `Program` is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PreviewFailure : public Program, public ::testing::WithParamInterface<PreviewProblem> {};

// A preview that cannot be made fails the run in one line, after the points and the voxel
// list are written.
TEST_P(PreviewFailure, FailsAfterTheOtherFilesAreWritten) {
  const PreviewProblem& c = GetParam();
  std::vector<std::string> args = {"voxel", "cube.obj", "-r", "4", "-n", "200", "-o", "p.ply",
                                   "--voxels", "v.ply"};
  args.insert(args.end(), c.previewArgs.begin(), c.previewArgs.end());
  // All that may be in the directory afterwards: the mesh, the two files written before the
  // preview and the directories made here. A half-written picture or a temporary file would be one
  // entry too many.
  std::vector<std::string> entries = {"cube.obj", "p.ply", "v.ply"};
  for (const std::string& directory : c.directories) {
    std::filesystem::create_directory(dir / directory);
    entries.push_back(directory);
  }
  // The list is compared in sorted order, and a directory added at the end may belong further up:
  // "cube" sorts before "cube.obj".
  std::sort(entries.begin(), entries.end());
  const ProgramRun r = run(args);
  EXPECT_EQ(r.exitCode, 1) << r;
  // The preview's reason is the only line: the files that were written are not announced in a
  // failed run.
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_EQ(r.err.rfind("meshfill: no preview drawn: ", 0), 0u) << r;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
  EXPECT_EQ(apptest::readPoints(dir / "p.ply").size(), 200u);
  EXPECT_EQ(readVoxelList(dir / "v.ply").size(), 48u);
  EXPECT_EQ(dir.entries(), entries);

  // --json reports the same reason, not the counts (which are as asked).
  args.push_back("--json");
  // The second run finds the first one's files in place and writes over them.
  const ProgramRun json = run(args);
  EXPECT_EQ(json.exitCode, 1) << json;
  // Parsing the whole of standard output makes sure that nothing but the report is printed there.
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["ok"], false) << json;
  // A missing "error" gives an empty string, which fails the checks below with the report shown
  // instead of throwing.
  const std::string error = report.value("error", "");
  EXPECT_EQ(error.rfind("no preview drawn: ", 0), 0u) << json;
  EXPECT_NE(error.find(c.message), std::string::npos) << json;
  // The points were all made, so the count cannot explain the failure; the report has to carry
  // both the full number and the reason.
  EXPECT_EQ(report["made"], 200) << json;
}

// {stem} stands for the mesh's file name without its extension, so "{stem}" becomes "cube" here,
// the directory made for that row.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewFailure,
    ::testing::Values(
        PreviewProblem{"MissingDirectory", {"--preview", "nodir/p.png"},
                       "cannot write 'nodir/p.png': directory 'nodir': No such file or directory"},
        PreviewProblem{"DirectoryIsAFile", {"--preview", "cube.obj/p.png"},
                       "'cube.obj' is not a directory"},
        // A directory named as such would get cube.png; a name with {stem} stays a name.
        PreviewProblem{"PathIsADirectory", {"--preview", "{stem}"},
                       "the output path 'cube' is a directory", {"cube"}}),
    [](const ::testing::TestParamInfo<PreviewProblem>& p) { return p.param.name; });

// The ray command needs OpenGL for the preview alone. The first line says that the context is
// missing, the second what this cost; the points are written in full, and status 1 reports the
// lost picture.
TEST_F(Program, WithoutOpenGLThePreviewSaysWhyAndTheRestIsDone) {
  const ProgramRun r =
      run({"ray", "cube.obj", "-n", "100", "-o", "p.ply", "--preview", "p.png"},
          {"MESHFILL_NO_GL=1"});
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_EQ(r.errLines(),
            (std::vector<std::string>{
                "meshfill: no OpenGL context (MESHFILL_NO_GL is set); continuing without OpenGL",
                "meshfill: no preview drawn: no OpenGL context (MESHFILL_NO_GL is set)"}))
      << r;
  EXPECT_GE(apptest::readPoints(dir / "p.ply").size(), 100u);
  EXPECT_FALSE(apptest::fileExists(dir / "p.png"));
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  // 2 for a command line that is wrong in itself, 1 for a run that could not do what a valid one
  // asked.
  int exitCode;
  const char* message;  // part of the one line on stderr
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture that runs the program with a row of the table, in the same way as
// PreviewFailure.
class ProgramFailure : public Program, public ::testing::WithParamInterface<FailureCase> {};

// One line on stderr, the exit status, and an earlier output file untouched.
TEST_P(ProgramFailure, SaysWhyInOneLine) {
  const FailureCase& c = GetParam();
  // Many rows name this file as their output, so a program that opened it for writing before its
  // checks were done would leave it changed. It also serves as the file that is not a mesh.
  apptest::writeFile(dir / "keep.ply", "earlier result");
  const ProgramRun r = run(c.args);
  EXPECT_EQ(r.exitCode, c.exitCode) << r;
  // Errors belong on stderr alone, so that a script reading standard output does not take them for
  // results.
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_EQ(r.err.rfind("meshfill: ", 0), 0u) << r;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
  EXPECT_EQ(apptest::readFile(dir / "keep.ply"), "earlier result");
  // Nothing new may appear, neither an output nor a temporary file.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cube.obj", "keep.ply"}));
}

// At about 64 bytes a point, 2147483647 points need 128.0 GiB; with the preview's room the uniform
// row comes to about 80 bytes each, 160.1 GiB. These rows therefore need a machine with less
// memory available than that. /proc/self/cwd leads to the program's working directory, so the path
// ending in keep.ply is the same file under another name. Where a row has two things wrong, such
// as a missing mesh and a missing directory, the message expected shows which check comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFailure,
    ::testing::Values(
        FailureCase{"MissingMesh", {"ray", "nothere.obj", "-o", "keep.ply"}, 1,
                    "cannot import 'nothere.obj': No such file or directory"},
        // The output directory is checked first: the missing mesh is never reached.
        FailureCase{"MissingOutputDirectory", {"ray", "nothere.obj", "-o", "nodir/p.ply"}, 1,
                    "directory 'nodir'"},
        FailureCase{"NotAMesh", {"info", "keep.ply"}, 1, "cannot import 'keep.ply'"},
        FailureCase{"BadCount", {"ray", "cube.obj", "-n", "1.5", "-o", "keep.ply"}, 2,
                    "COUNT must be a whole number from 1 to 2147483647 (as digits, or like 1e6, "
                    "10k, 2.5M), not '1.5'"},
        FailureCase{"TooManyPoints", {"ray", "cube.obj", "-n", "2147483647", "-o", "keep.ply"},
                    1, "COUNT 2147483647 needs about 128.0 GiB"},
        FailureCase{"UnknownOption", {"ray", "cube.obj", "--fast"}, 2,
                    "unknown option '--fast' (see 'meshfill ray --help')"},
        FailureCase{"UnknownCommand", {"fill", "cube.obj"}, 2,
                    "unknown command 'fill' (see 'meshfill --help')"},
        FailureCase{"NoArguments", {}, 2, "no command given"},
        FailureCase{"VoxelMissingMesh", {"voxel", "nothere.obj", "-o", "keep.ply"}, 1,
                    "cannot import 'nothere.obj': No such file or directory"},
        // Both output paths are checked before any work.
        FailureCase{"VoxelFileDirectoryMissing",
                    {"voxel", "cube.obj", "-o", "keep.ply", "--voxels", "nodir/v.ply"}, 1,
                    "cannot write 'nodir/v.ply': directory 'nodir'"},
        FailureCase{"VoxelResolutionTooLarge", {"voxel", "cube.obj", "-r", "33", "-o", "keep.ply"},
                    2, "the resolution must be R or X,Y,Z, whole numbers from 1 to 32, not '33'"},
        FailureCase{"VoxelResolutionOfTwo", {"voxel", "cube.obj", "-r", "8,8", "-o", "keep.ply"},
                    2, "not '8,8' (see 'meshfill voxel --help')"},
        FailureCase{"VoxelTooManyPoints",
                    {"voxel", "cube.obj", "-n", "2147483647", "-o", "keep.ply"}, 1,
                    "COUNT 2147483647 needs about 128.0 GiB"},
        FailureCase{"UniformMissingMesh", {"uniform", "nothere.obj", "-o", "keep.ply"}, 1,
                    "cannot import 'nothere.obj': No such file or directory"},
        FailureCase{"UniformBadThreads", {"uniform", "cube.obj", "--threads", "two"}, 2,
                    "the thread count must be a whole number from 1 to 1024, not 'two'"},
        // Two outputs that lead to one file, however spelled, before any work.
        FailureCase{"VoxelsOverThePoints",
                    {"voxel", "cube.obj", "-o", "keep.ply", "--voxels", "/proc/self/cwd/keep.ply"},
                    2, "the points and the voxel list cannot both go to '/proc/self/cwd/keep.ply'"},
        FailureCase{"PreviewOverThePoints",
                    {"ray", "nothere.obj", "-o", "keep.ply", "--preview",
                     "/proc/self/cwd/keep.ply"},
                    2, "the points and the preview cannot both go to '/proc/self/cwd/keep.ply'"},
        // With a preview, which draws the node's array (a file alone is streamed).
        FailureCase{"UniformTooManyPoints",
                    {"uniform", "cube.obj", "-n", "2147483647", "-o", "keep.ply", "--preview",
                     "p.png"},
                    1, "COUNT 2147483647 needs about 160.1 GiB"}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

// --strict refuses what the parity rule would fill against the user's intent, before any
// work and with the reason; a sound mesh passes. info says the same of each, and as JSON.
TEST_F(Program, StrictRefusesUnsoundMeshesThatInfoDescribes) {
  testmesh::TriMesh overlapping = testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1));
  const testmesh::TriMesh second = testmesh::box(MPoint(0.5, 0.5, 0.5), MPoint(1.5, 1.5, 1.5));
  // The first box has 8 vertices, so the second one's indices move up by 8; its vertices are
  // appended below in the same order. One corner region of each cube lies inside the other.
  for (auto t : second.triangles) overlapping.triangles.push_back({t[0] + 8, t[1] + 8, t[2] + 8});
  overlapping.vertices.insert(overlapping.vertices.end(), second.vertices.begin(),
                              second.vertices.end());
  apptest::writeFile(dir / "overlapping.obj", apptest::objText(overlapping));
  apptest::writeFile(dir / "open.obj", apptest::objText(testmesh::openBox(
                                           MPoint(0, 0, 0), MPoint(1, 1, 1), true, false)));
  const struct {
    const char* mesh;
    // A part of the line on stderr, the same for all three commands.
    const char* refusal;  // empty: accepted
    const char* infoLine;
    // The key in info's JSON report that carries the same finding: the number of shells, or
    // whether the mesh is closed.
    const char* jsonKey;
    nlohmann::json jsonValue;
  } cases[] = {
      {"cube.obj", "", "intersecting triangle pairs: 0\n", "shells", 1},
      {"open.obj", "is refused by --strict: 4 open edges; nothing written", "closed: no\n",
       "closed", false},
      {"overlapping.obj", "pairs of triangles cut through each other (",
       " where shells overlap)\n", "shells", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mesh);
    for (const char* command : {"ray", "voxel", "uniform"}) {
      const ProgramRun r = run({command, c.mesh, "--strict", "-n", "50", "-o", "s.ply"});
      // For a sound mesh the status is all that is checked: --strict must not turn it away.
      if (*c.refusal == '\0') {
        EXPECT_EQ(r.exitCode, 0) << r;
      } else {
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r;
        EXPECT_FALSE(apptest::fileExists(dir / "s.ply"));
      }
      // All three commands write to this name, so a file left by one would look like the output of
      // the next. Removing a file that is not there is no error.
      std::filesystem::remove(dir / "s.ply");
    }
    const ProgramRun info = run({"info", c.mesh});
    ASSERT_EQ(info.exitCode, 0) << info;
    EXPECT_NE(info.out.find(c.infoLine), std::string::npos) << info;
    const ProgramRun json = run({"info", c.mesh, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json;
    ASSERT_EQ(json.out.back(), '\n');
    // The first line feed is also the last character, so the report is a single line that tools
    // can read line by line.
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line: " << json;
    EXPECT_EQ(nlohmann::json::parse(json.out).at(c.jsonKey), c.jsonValue) << json;
  }
}

// Points on standard output ("-") for every point format, the statistics then on the error
// stream so that the points stay readable.
TEST_F(Program, PointsGoToStandardOutputForEveryFormat) {
  for (const char* format : {"binary", "ascii", "xyz", "csv", "npy"}) {
    SCOPED_TRACE(format);
    // The same seed is used for the run to a file below, which makes the two outputs comparable
    // byte for byte.
    const ProgramRun r = run({"ray", "cube.obj", "-n", "200", "-o", "-", "--format", format,
                              "--seed", "3", "--stats"});
    ASSERT_EQ(r.exitCode, 0) << r;
    // The name "file" has no extension, so --format alone decides, as it does for standard output.
    ASSERT_EQ(run({"ray", "cube.obj", "-n", "200", "-o", "file", "--format", format, "--seed",
                   "3"})
                  .exitCode,
              0);
    // Any stray text among the points, such as a statistics line, would show here; in the binary
    // formats it would also make the data unreadable.
    EXPECT_EQ(r.out, apptest::readFile(dir / "file"));
    EXPECT_NE(r.err.find("points: "), std::string::npos) << r;
  }
}

// For each command that has a help text here, "help X" and "X --help" are compared or checked by
// their first line, so both ways lead to the same text. The start of the usage line is fixed, the
// rest may change freely.
TEST_F(Program, HelpAndVersion) {
  const ProgramRun help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("meshfill ray  MESH... [-n COUNT]"), std::string::npos) << help;
  EXPECT_EQ(run({"help"}).out, help.out);

  const ProgramRun rayHelp = run({"ray", "--help"});
  EXPECT_EQ(rayHelp.exitCode, 0);
  EXPECT_EQ(rayHelp.out.rfind("usage: meshfill ray MESH", 0), 0u) << rayHelp;
  EXPECT_EQ(run({"help", "ray"}).out, rayHelp.out);
  EXPECT_EQ(run({"info", "--help"}).out.rfind("usage: meshfill info MESH", 0), 0u);
  const ProgramRun voxelHelp = run({"voxel", "--help"});
  EXPECT_EQ(voxelHelp.exitCode, 0);
  EXPECT_EQ(voxelHelp.out.rfind("usage: meshfill voxel MESH... [-r R | -r X,Y,Z]", 0), 0u)
      << voxelHelp;
  EXPECT_EQ(run({"help", "voxel"}).out, voxelHelp.out);
  EXPECT_NE(help.out.find("meshfill voxel MESH"), std::string::npos) << help;
  EXPECT_NE(help.out.find("meshfill uniform MESH"), std::string::npos) << help;
  const ProgramRun uniformHelp = run({"uniform", "--help"});
  EXPECT_EQ(uniformHelp.exitCode, 0);
  EXPECT_EQ(uniformHelp.out.rfind("usage: meshfill uniform MESH", 0), 0u) << uniformHelp;
  EXPECT_EQ(run({"help", "uniform"}).out, uniformHelp.out);

  const ProgramRun version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The whole output is two lines: a version of three numbers, which may change without touching
  // this test, and the licence.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("meshfill [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                   "Licence: Apache-2\\.0 .*\n")))
      << version;
}

// The program finds the module beside itself, by its own location: a copy of the program in
// another prefix without the module says which path it tried.
TEST_F(Program, MissingModuleIsReportedWithItsPath) {
  namespace fs = std::filesystem;
  // A second installation inside the temporary directory, with the same bin and lib beside each
  // other.
  const fs::path prefix = fs::path(dir.path()) / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib");
  // Copied and not linked, since a link could lead back to the build's own directory, where the
  // module is found.
  fs::copy_file(kProgram, prefix / "bin" / "meshfill");
  // The host library, found through the program's run path $ORIGIN/../lib.
  const fs::path hostLibrary = fs::path(MESHFILL_BIN_DIR) / ".." / "lib" / "libmeshfill-host.so";
  // The library must be there or the program would not start at all, and the test would see the
  // loader's message instead. canonical gives an absolute path, so the link works from its new
  // place.
  fs::create_symlink(fs::canonical(hostLibrary), prefix / "lib" / "libmeshfill-host.so");

  // Calls `runProgram` itself, because the fixture's `run` is tied to the program in the build
  // directory.
  const ProgramRun r =
      runProgram((prefix / "bin" / "meshfill").string(), {"ray", "cube.obj"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r;
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  // The path is expected as the program puts it together, with the ".." still in it.
  EXPECT_NE(r.err.find((prefix / "bin" / ".." / "lib" / "meshfill" / "meshFill.so").string()),
            std::string::npos)
      << r;
  EXPECT_FALSE(apptest::fileExists(dir / "points.ply"));
}

// A signal during a fill stops it where its sampler next polls: the program says so in one
// line, writes nothing (an earlier file of the output's name stays as it was, no temporary file
// is left) and ends by that signal, as the shell expects of Ctrl-C. The signal is sent once
// the module is loaded, when the graph is built and the fill (far too long to end first) runs.
struct StopCase {
  const char* command;
  // Has to keep the fill running well past the wait before the signal. A faster sampler may need
  // larger numbers here.
  const char* count;
  int signal;
  const char* threads = "0";  // uniform: --threads, so that one core takes seconds
};
// Does not build on `Program`: the fill uses the knot, and the directory starts without cube.obj.
class StoppedFill : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedFill, EndsByTheSignalWithNothingWritten) {
  const StopCase& c = GetParam();
  apptest::TempDir dir;
  // The earlier file under the output's name; its text is compared at the end.
  apptest::writeFile(dir / "points.ply", "earlier result");
  const std::string errPath = dir / "stderr.txt";
  // Forked here and not through `runProgram`, which returns when the program has ended, while this
  // test needs the process number to send a signal to the running program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The messages go to a file, so the child cannot block on a full pipe while the parent is busy
    // watching it. Status 127 marks a failure before the program started.
    if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::signal(c.signal, SIG_DFL);  // as a shell starts a command in the foreground
    // The other commands refuse --threads as an unknown option, so uniform gets a call of its own.
    // If this exec fails, the one below is tried.
    if (std::string(c.command) == "uniform") {
      ::execl(kProgram.c_str(), kProgram.c_str(), c.command, kKnot.c_str(), "-n", c.count, "-o",
              "points.ply", "--threads", c.threads, static_cast<char*>(nullptr));
    }
    ::execl(kProgram.c_str(), kProgram.c_str(), c.command, kKnot.c_str(), "-n", c.count, "-o",
            "points.ply", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string proc = "/proc/" + std::to_string(child);
  // The module in the program's own maps: until the child has started the program, its maps
  // are this process's, which holds the module too once a test has filled in memory.
  const auto programLoadedTheModule = [&] {
    // With an error code a read of /proc that fails, for instance because the child has just
    // ended, counts as "not loaded yet" and does not throw.
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", error);
    // Three conditions in this order: the link could be read, it leads to meshfill, and the module
    // is in its maps. The second one rules out the moment before the exec, when the child is still
    // a copy of this test.
    return !error && std::filesystem::equivalent(exe, kProgram, error) &&
           apptest::readFile(proc + "/maps").find("meshFill.so") != std::string::npos;
  };
  int status = 0;
  bool ended = false;
  while (!programLoadedTheModule()) {
    // Looks without waiting whether the child has ended, so that a program that fails early does
    // not leave the loop turning forever.
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    ::usleep(10000);
  }
  // Has to come before the signal: the child has been waited for in this case, and its process
  // number may no longer be its own.
  ASSERT_FALSE(ended) << "the program ended before it loaded the module: "
                      << apptest::readFile(errPath);
  ::usleep(200000);
  // The short wait above gives the program time to get from loading the module into the fill,
  // which the message checked below names.
  ASSERT_EQ(::kill(child, c.signal), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string err = apptest::readFile(errPath);
  // The program must really die by the signal. Exiting with 128 + the signal's number would look
  // the same in a shell's $? but not here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << ": " << err;
  EXPECT_EQ(WTERMSIG(status), c.signal);
  // The last line (without OpenGL the voxel run says so first).
  const std::string said = std::string("meshfill: stopped by SIG") + sigabbrev_np(c.signal) +
                           " during the fill; nothing written\n";
  // The message must end the output and begin a line: either it is all there is, or the character
  // just before it is a line feed.
  EXPECT_TRUE(err.size() >= said.size() && err.ends_with(said) &&
              (err.size() == said.size() || err[err.size() - said.size() - 1] == '\n'))
      << err;
  EXPECT_EQ(apptest::readFile(dir / "points.ply"), "earlier result");
  // No temporary file may be left, although the program was stopped in the middle of its work.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"points.ply", "stderr.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Fills, StoppedFill,
    ::testing::Values(StopCase{"ray", "1e8", SIGINT}, StopCase{"voxel", "1e8", SIGINT},
                      StopCase{"uniform", "3e7", SIGINT, "1"}, StopCase{"ray", "1e8", SIGTERM}),
    [](const auto& p) {
      // The ray command appears twice, so the signal is part of the name: ray_INT and ray_TERM.
      return std::string(p.param.command) + "_" + sigabbrev_np(p.param.signal);
    });

}  // namespace
