// The help text: for the program, for info, and for each fill command its usage and what it
// does, its options from the option table (Options.h), what many meshes do, and how it reads
// meshes and ends.

#include "Args.h"
#include "cli/Manual.h"
#include "cli/Options.h"

#include <string>

namespace meshfill {
namespace {

// One text for every fill command: helpText sets it between the options and the closing paragraph,
// and the manual prints it through fillManyHelp under MANY MESHES. Both keep its lines as they are
// broken here (the manual sets it in no-fill mode), so the columns and the indents of the examples
// are part of the text. It ends with a newline; helpText adds one more to make the empty line
// after it.
constexpr char kFillManyHelp[] =
    "Many meshes: give MESH more than once, and name each output once for all of them,\n"
    "as a directory or with {stem}, the mesh's file name without its extension (and a\n"
    ".gz before it), the only placeholder:\n"
    "  -o out/            out/STEM.ply (by --format: .xyz, .csv, .npy); out/ is made if it\n"
    "                     does not exist (its parent must), as is the directory of a name\n"
    "                     with {stem}; a directory that exists may be named without '/'\n"
    "  -o 'out/{stem}.xyz'  the name with the stem of each mesh\n"
    "--voxels and --preview take the same forms (a directory gives STEM.ply and STEM.png).\n"
    "Two outputs that would go to one file (meshes of one stem), an output that would\n"
    "replace a mesh, and -o - are refused before any work. Each mesh runs in a process of\n"
    "its own; its output is printed whole, in the order of the meshes, its --stats lines\n"
    "after a line 'mesh: MESH', its messages as 'meshfill: MESH: ...'. A mesh that fails\n"
    "does not stop the others. Without --seed each mesh gets a fresh seed; with --seed S\n"
    "and many meshes, a mesh's seed is the first 4 bytes (little-endian) of SHA-256 of\n"
    "'S:NAME', NAME its file name without the directory: the same files on a rerun, on any\n"
    "-j and whichever other meshes are listed (the Python package's seed_for). --stats\n"
    "and --json show each mesh's seed. --json prints one JSON object per mesh, a line each.\n"
    "The exit status is 0 when every mesh succeeded, 1 when any failed.\n"
    "\n"
    "examples:\n"
    "  meshfill ray a.obj b.stl c.ply -n 10k -o out/ --seed 7 -j 3\n"
    "  meshfill voxel *.obj -r 24 -o 'pts/{stem}.npy' --voxels 'vox/{stem}.binvox' --json\n";

// How ray and voxel read their mesh and show their progress; their exit statuses follow.
constexpr char kReadsAndShows[] =
    "MESH is an OBJ, PLY, STL or OFF file (read exactly as written) or any format\n"
    "Assimp reads (glTF, FBX, ...), gzipped when its name ends in .gz (knot.obj.gz).\n"
    "A mesh that is not closed gets a warning. On a terminal a run longer than a\n"
    "second shows its progress (points made of asked, rate, time left) on standard\n"
    "error; a finished run says there what it wrote.\n";

// The help of one fill command, cut into parts because two readers join them differently: helpText
// prints them in a row with the options between, while the manual puts the usage under SYNOPSIS
// and the rest under COMMANDS. All text members point to string literals, so views of them hold
// for the whole run.
struct CommandHelp {
  // Selects the rows of the option table through commandBit; a command that has no bit there would
  // print an empty options list.
  Command command;
  // The topic that helpText compares with, and the bold term of the command in the manual.
  const char* name;
  // Starts with "usage: ", and its further lines are indented by at least those seven characters.
  // The manual cuts seven characters from each such line, which keeps the brackets aligned; a line
  // with a smaller indent would stay where it is and stick out.
  const char* usage;
  // Ends with a newline. Both readers add a second one, which makes the empty line that separates
  // this paragraph from the next.
  const char* does;
  // It should exceed the longest label of the command plus its two leading spaces. For occupancy,
  // "  --near-surface SIGMAS" takes 23 characters, so 24 leaves one space before the text.
  std::size_t column;  // where the options' text starts
  // The closing paragraph: how MESH is read and the progress shown, then the exit statuses.
  const char* reads;
  // Follows `reads` with nothing put between them, so `reads` must end with a newline. Empty,
  // never null, where `reads` already holds the exit statuses, as for uniform, surface and
  // occupancy: both readers build strings from this pointer, and a null one is not allowed there.
  const char* ends;
};

// The order of the rows is the order of the commands in the manual's SYNOPSIS and COMMANDS. Ray
// and voxel share kReadsAndShows and differ in their exit statuses; the other three bring a
// paragraph of their own that covers both. A new row also needs a bit in commandBit, and a line in
// the program's text at the end of helpText, which is written by hand.
const CommandHelp kCommandHelp[] = {
    {Command::Ray, "ray",
     "usage: meshfill ray MESH... [-n COUNT | --density D] [-o OUT] [--seed S]\n"
     "                    [--stats | --json] [--quiet] [--format F] [--dtype T]\n"
     "                    [--preview PNG [--size WxH] [--view AZ,EL]] [-j N]\n",
     "Fills the inside of the closed mesh MESH with random points cast along random\n"
     "chords by the RayFiller node, and writes the first COUNT of them to OUT.\n",
     16, kReadsAndShows,
     "Exit status: 0 done, 1 failure (also when fewer than COUNT points were found;\n"
     "those are written), 2 usage error (before any work).\n"},
    {Command::Voxel, "voxel",
     "usage: meshfill voxel MESH... [-r R | -r X,Y,Z] [-n COUNT | --density D] [-o OUT]\n"
     "                      [--voxels FILE] [--seed S] [--stats | --json] [--quiet]\n"
     "                      [--format F] [--dtype T]\n"
     "                      [--preview PNG [--size WxH] [--view AZ,EL]] [-j N]\n",
     "Voxelizes the closed mesh MESH on a grid over its bounding box with the VoxelFiller\n"
     "node (on the GPU; on the CPU without OpenGL), scatters COUNT random points over the\n"
     "solid voxels and writes them to OUT.\n",
     18, kReadsAndShows,
     "Exit status: 0 done, 1 failure (also when no voxel is solid, so no point could\n"
     "be made; the empty files are written), 2 usage error.\n"},
    {Command::Uniform, "uniform",
     "usage: meshfill uniform MESH... [-n COUNT | --density D] [-o OUT] [--seed S]\n"
     "                        [--threads T] [--inside RULE] [--stats | --json] [--quiet]\n"
     "                        [--format F] [--dtype T]\n"
     "                        [--preview PNG [--size WxH] [--view AZ,EL]] [-j N]\n",
     "Fills the inside of the mesh MESH with exactly COUNT random points, independent and\n"
     "uniform over its volume, with the UniformFiller node, and writes them to OUT.\n",
     16,
     "MESH is an OBJ, PLY, STL or OFF file (read exactly as written) or any format\n"
     "Assimp reads (glTF, FBX, ...), gzipped when its name ends in .gz (knot.obj.gz).\n"
     "A mesh that is not closed gets a warning and is filled by its generalized\n"
     "winding number (inside above 1/2); closed shells that overlap or are wound\n"
     "inconsistently by their integer winding number (--inside). On a terminal a run\n"
     "longer than a second shows its progress (points made of asked, rate, time left)\n"
     "on standard error; a finished run says there what it wrote. Exit status: 0\n"
     "done, 1 failure (also when the mesh encloses no volume, so no point could be\n"
     "made; the empty file is written), 2 usage error.\n",
     ""},
    {Command::Surface, "surface",
     "usage: meshfill surface MESH... [-n COUNT] [-o OUT] [--seed S] [--threads T]\n"
     "                        [--normals] [--stats | --json] [--quiet] [--strict]\n"
     "                        [--format F] [--dtype T] [-j N]\n",
     "Draws exactly COUNT random points, independent and uniform over the area of the\n"
     "surface of MESH (open or closed), and writes them to OUT, with --normals each\n"
     "with its triangle's unit normal (by the triangle's winding).\n",
     16,
     "MESH is read with Assimp (OBJ, PLY, STL, OFF, glTF, ...), gzipped when its name\n"
     "ends in .gz. Exit status: 0 done, 1 failure (a mesh without area), 2 usage error.\n",
     ""},
    {Command::Occupancy, "occupancy",
     "usage: meshfill occupancy MESH... [-n COUNT] [-o OUT.npz] [--seed S] [--threads T]\n"
     "                          [--near-surface SIGMA[,SIGMA...]] [--uniform-share F]\n"
     "                          [--padding P] [--sdf] [--compress] [--stats | --json]\n"
     "                          [--quiet]\n"
     "                          [--strict] [-j N]\n",
     "Makes an occupancy training set of exactly COUNT points and writes it to OUT as\n"
     "an .npz archive: uniform points in a cube about the mesh, and with --near-surface\n"
     "surface samples displaced by Gaussian noise, each labelled inside or not by the\n"
     "rule 'uniform' fills MESH by. The archive holds 'points' (float32 (N, 3), in the\n"
     "normalised frame (x - loc) / scale), 'occupancies' (np.packbits of the labels),\n"
     "'loc' (float64 (3,), the centre of the mesh's box), 'scale' (float64, its\n"
     "longest side) and, with --sdf, 'sdf' (float32 (N,)). The labels and distances\n"
     "are those of the points as stored, at points * scale + loc. The uniform points\n"
     "come first, then the near-surface ones of each sigma in order.\n",
     24,
     "MESH is read with Assimp (OBJ, PLY, STL, OFF, glTF, ...), gzipped when its name\n"
     "ends in .gz. A mesh that is not closed gets a warning and is labelled by its\n"
     "generalized winding number. Exit status: 0 done, 1 failure (a mesh without\n"
     "inside, or without area with --near-surface), 2 usage error.\n",
     ""},
};

// The point queries: their usage and what they do; their options follow from the table.
struct QueryHelp {
  // Passed to optionsHelp, which lists the options that have a help text for this command.
  Command command;
  const char* name;
  // Laid out like a fill command's usage, with the "usage: " prefix and matching indents, since
  // the manual shifts it left in the same way.
  const char* usage;
  const char* does;
};

// The manual does not read these rows directly but splits the finished help at its empty lines:
// paragraph 0 is the usage, paragraph 1 what the command does, the last one kQueryReads. An empty
// line inside `usage` or `does` would shift that count and put the wrong paragraph under the
// command. The manual also asks for the two topics by name, so a third row would not appear there
// by itself.
const QueryHelp kQueryHelp[] = {
    {Command::Inside, "inside",
     "usage: meshfill inside MESH POINTS [-o LABELS] [--labels bool|uint8] [--inside RULE]\n"
     "                       [--threads T] [--stats | --json] [--quiet]\n",
     "Labels each point of POINTS inside MESH or not, by exactly the rule uniform fills\n"
     "MESH by (the same exact tests; --inside as for uniform), on every core: every point\n"
     "uniform makes is labelled inside. Writes one label per point, in the points' order.\n"},
    {Command::Distance, "distance",
     "usage: meshfill distance MESH POINTS [-o OUT] [--unsigned] [--inside RULE]\n"
     "                         [--threads T] [--stats | --json] [--quiet]\n",
     "For each point of POINTS, the nearest point of MESH's surface, its triangle and\n"
     "barycentric weights, and the distance to it (exact point-triangle distances in\n"
     "double precision, on every core), negative inside by the rule of --inside.\n"},
};

// Must stay one paragraph. The manual takes the last paragraph of a query's help as this text, so
// an empty line in it would drop all that stands before that line from the manual page.
constexpr char kQueryReads[] =
    "POINTS is a .npy array (float64 or float32, shape (N, 3), C or Fortran order), a PLY\n"
    "file (its vertices' x, y, z, ASCII or binary), or text (.xyz, .txt, .csv: three or\n"
    "more numbers a line, by spaces, tabs or commas; a first line of names, blank lines and\n"
    "'#' lines are passed over), or - for standard input (its format told from its bytes).\n"
    "A count the file cannot hold, or a coordinate that is not finite, is refused with its\n"
    "row, and nothing is written. MESH is read as for uniform. On a terminal a run longer\n"
    "than a second shows its progress on standard error; Ctrl-C stops it, writing nothing.\n"
    "Exit status: 0 done, 1 failure, 2 usage error (before any work).\n";

}  // namespace

// Looks the topic up among the queries, then the fill commands, then "info". Whatever matches none
// of them, the empty topic included, gets the program's own text; an unknown name is not reported
// here. The manual is built from these same strings and finds its pieces by their empty lines, so
// where a paragraph breaks matters beyond the look of --help.
std::string helpText(std::string_view topic) {
  for (const QueryHelp& help : kQueryHelp) {
    // A string_view compares its characters with the literal's, so the whole name must match: "in"
    // finds nothing and falls through to the general text.
    if (topic != help.name) continue;
    // Queries have no column of their own. Their longest label, "--inside RULE", takes 15
    // characters with its two leading spaces, so 18 leaves three before the text. The first
    // operand is made a std::string because two plain character pointers cannot be added.
    return std::string(help.usage) + "\n" + help.does + "\n" + optionsHelp(help.command, 18) +
           "\n" + kQueryReads;
  }
  for (const CommandHelp& help : kCommandHelp) {
    if (topic != help.name) continue;
    // Usage, purpose, options, many meshes, then reading and exit statuses. Every part ends with a
    // newline of its own, so each added "\n" gives exactly one empty line.
    return std::string(help.usage) + "\n" + help.does + "\n" +
           optionsHelp(help.command, help.column) + "\n" + kFillManyHelp + "\n" + help.reads +
           help.ends;
  }
  // The two options of info are described in the text itself rather than taken from the option
  // table. The first paragraph must hold the usage alone: the manual puts it under SYNOPSIS and
  // all later paragraphs under COMMANDS.
  if (topic == "info") {
    return "usage: meshfill info MESH... [--json] [-j N]\n"
           "\n"
           "Prints the mesh's vertex and triangle counts, its bounds, its open and non-manifold\n"
           "edges, whether it is closed, its shells, its signed volume (negative: wound inside\n"
           "out), the pairs of triangles that cut through each other (and how many of them\n"
           "join different shells: overlapping shells, whose overlap the fillers leave empty),\n"
           "and the share of random chords across it that cross its surface an odd number of\n"
           "times (0 for a closed mesh). --json prints the same as one JSON object.\n"
           "\n"
           "With many meshes, each report is printed whole in the order of the meshes (with\n"
           "--json one object per line), -j N reads N at once (1 to 1024, default 1), a mesh\n"
           "that cannot be read is reported ('meshfill: MESH: ...'; with --json as\n"
           "{\"mesh\", \"ok\": false, \"error\"}) and the others go on; exit status 1 when any\n"
           "failed.\n";
  }
  // The manual takes the second paragraph, the sentence between the usage and "commands:", as its
  // DESCRIPTION, and fails with an exception if there is none. The list of commands is kept by
  // hand and does not follow the tables above.
  return "usage: meshfill COMMAND ...\n"
         "\n"
         "Fills the inside of a closed polygon mesh with random points.\n"
         "\n"
         "commands:\n"
         "  meshfill ray  MESH... [-n COUNT] [-o OUT] [--seed S] [--stats] [--format F]\n"
         "                     fill MESH with points by ray casting\n"
         "  meshfill voxel MESH... [-r R | -r X,Y,Z] [-n COUNT] [-o OUT] [--voxels FILE] ...\n"
         "                     fill MESH with points over its solid voxels\n"
         "  meshfill uniform MESH... [-n COUNT] [-o OUT] [--seed S] [--threads T] ...\n"
         "                     fill MESH with exactly COUNT uniform points, on every core\n"
         "  meshfill surface MESH... [-n COUNT] [-o OUT] [--normals] ...\n"
         "                     exactly COUNT points uniform over MESH's surface area\n"
         "  meshfill occupancy MESH... [-n COUNT] [--near-surface SIGMAS] [-o OUT.npz] ...\n"
         "                     an occupancy training set: points in a cube about MESH\n"
         "                     and near its surface, labelled inside or not\n"
         "  meshfill info MESH...  report the mesh's size, bounds and whether it is closed\n"
         "  meshfill inside MESH POINTS [-o LABELS] ...\n"
         "                     label each point inside or not, by uniform's rule\n"
         "  meshfill distance MESH POINTS [-o OUT] ...\n"
         "                     each point's signed distance and nearest surface point\n"
         "  Many meshes go in one call, -j N at once, their outputs named by a directory\n"
         "  (-o out/) or with {stem} (-o 'out/{stem}.ply'); --json reports as JSON Lines.\n"
         "  meshfill help [COMMAND], meshfill COMMAND --help\n"
         "                     this text, or a command's\n"
         "  meshfill --version  the program's version\n";
}

}  // namespace meshfill

namespace meshfill {

// Hands the rows to the manual without `column`, which matters just for the two-column layout of
// --help. The vector is the caller's, but its views point to string literals and outlive it.
std::vector<FillCommandHelp> fillCommandHelp() {
  std::vector<FillCommandHelp> parts;
  for (const CommandHelp& help : kCommandHelp)
    parts.push_back({help.command, help.name, help.usage, help.does, help.reads, help.ends});
  return parts;
}

// The view's length is counted up to the terminating zero; the text is a static array, so the view
// stays valid after the call.
std::string_view fillManyHelp() { return kFillManyHelp; }

}  // namespace meshfill
