// The depth program: its sources, its uniforms, the probe, and the OpenGL error report.

#include "VoxelizeTestSupport.h"

#include "voxelize/DepthProgram.h"
#include "voxelize/GLError.h"
#include "voxelize/SliceMasks.h"

#include <GL/glew.h>

#include <GL/glu.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using voxelization::DepthProgramKind;

// Pins the depth program at three levels: the exact shader text, the state that compiling and
// binding leave behind, and the bits that reach the render target. The parameterised tests run for
// both lookup variants, feeding bit patterns to the probe and comparing its output with the
// expected words. The selection tests then check that the chosen variant passes that same probe,
// and that probing puts the caller's OpenGL state back. The last test covers how a pending OpenGL
// error is taken and printed.
struct SourceLine {
  // Indentation is held as counts, tabs written before blanks, so the exact whitespace stays
  // visible; trailing blanks belong to the text.
  int tabs;
  int blanks;
  const char* text;
};

// Lines joined by CR LF, the last without a line end.
std::string joinLines(const std::vector<SourceLine>& lines) {
  std::string source;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) source += "\r\n";
    source.append(static_cast<std::size_t>(lines[i].tabs), '\t');
    source.append(static_cast<std::size_t>(lines[i].blanks), ' ');
    source += lines[i].text;
  }
  return source;
}

TEST(DepthProgramSources, AreTheTablesCharacterForCharacter) {
  const std::string vertex = joinLines({
      {0, 0, "varying float depth; "},
      {8, 1, "uniform float nearClipPlane;"},
      {8, 1, "uniform float farClipPlane;"},
      {8, 1, "void main() { "},
      {9, 0, "gl_Position = ftransform(); "},
      {9, 0, "vec4 transformed = gl_ModelViewMatrix * gl_Vertex;"},
      {9, 0, "depth = (-transformed.z / transformed.w ) / ( farClipPlane - nearClipPlane );"},
      {8, 1, "}"},
  });
  const std::string fragment = joinLines({
      {0, 0, "uniform sampler1D bitmask; "},
      {8, 1, "varying float depth; "},
      {8, 1, "void main() { "},
      {9, 0, "gl_FragColor = texture1D( bitmask, depth );"},
      {8, 2, "}"},
  });
  // The lengths count the CR LF pairs too. For the fragment source the five lines hold 27 + 30 +
  // 23 + 52 + 11 = 143 characters, and four line ends of two bytes make 151.
  EXPECT_EQ(std::strlen(voxelization::kDepthVertexShaderSource), 323u);
  EXPECT_EQ(std::strlen(voxelization::kDepthFragmentShaderSource), 151u);
  EXPECT_EQ(std::string(voxelization::kDepthVertexShaderSource), vertex);
  EXPECT_EQ(std::string(voxelization::kDepthFragmentShaderSource), fragment);
}

class DepthProgramTest : public voxtest::GLTest,
                         public ::testing::WithParamInterface<DepthProgramKind> {};

// The suffix must be unique per parameter and hold only characters GoogleTest accepts in a test
// name; anything but kFloatLookup is named as the integer variant.
std::string kindName(const ::testing::TestParamInfo<DepthProgramKind>& info) {
  return info.param == DepthProgramKind::kFloatLookup ? "FloatLookup" : "IntegerLookup";
}

TEST_P(DepthProgramTest, CompilesSilentlyLinksAndTakesItsUniforms) {
  testing::internal::CaptureStderr();
  const voxelization::DepthProgram p = voxelization::createDepthProgram(GetParam());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no compiler log expected";
  GLint compiled = 0, linked = 0;
  glGetShaderiv(p.vertexShader, GL_COMPILE_STATUS, &compiled);
  EXPECT_EQ(compiled, GL_TRUE);
  glGetShaderiv(p.fragmentShader, GL_COMPILE_STATUS, &compiled);
  EXPECT_EQ(compiled, GL_TRUE);
  glGetProgramiv(p.program, GL_LINK_STATUS, &linked);
  // Uniform queries on an unlinked program only raise errors, so the test stops here if linking
  // failed.
  ASSERT_EQ(linked, GL_TRUE);

  GLuint texture = 0;
  glGenTextures(1, &texture);
  // Starts on unit 3 so that the switch to unit 0 shows. The 1D binding query below reads the
  // active unit, so both checks together place the texture on unit 0, where the sampler looks.
  glActiveTexture(GL_TEXTURE3);
  voxelization::useDepthProgram(p, texture, 2.5f);
  GLint current = 0, active = 0, bound = 0, unit = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetIntegerv(GL_TEXTURE_BINDING_1D, &bound);
  EXPECT_EQ(static_cast<GLuint>(current), p.program);
  EXPECT_EQ(active, GL_TEXTURE0);
  EXPECT_EQ(static_cast<GLuint>(bound), texture);
  glGetUniformiv(p.program, glGetUniformLocation(p.program, "bitmask"), &unit);
  EXPECT_EQ(unit, 0);
  // Starting at -1 keeps a failed query from passing: a uniform missing from the linked program
  // has location -1, and the query then leaves the variable untouched.
  GLfloat nearPlane = -1.0f, farPlane = -1.0f;
  glGetUniformfv(p.program, glGetUniformLocation(p.program, "nearClipPlane"), &nearPlane);
  glGetUniformfv(p.program, glGetUniformLocation(p.program, "farClipPlane"), &farPlane);
  EXPECT_EQ(nearPlane, 0.0f);
  // With planes 0 and 2.5, a point 1.25 in front of the eye gets depth 1.25 / 2.5 = 0.5, the
  // middle of the mask texture. 2.5 is exact in binary, so plain equality is enough.
  EXPECT_EQ(farPlane, 2.5f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // A program that is still current is only flagged for deletion, so it is unbound first.
  glUseProgram(0);
  glDeleteTextures(1, &texture);
  glDeleteShader(p.fragmentShader);
  glDeleteShader(p.vertexShader);
  glDeleteProgram(p.program);
}

// Masks drawn through the program under XOR come back word for word: patterns that are NaN,
// infinity, denormal or negative zero as floats, all ones, the sign bit alone.
TEST_P(DepthProgramTest, DeliversEveryBitOfTheMasks) {
  const std::uint32_t words[] = {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x7F800001u,
                                 0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                                 0x007FFFFFu, 0x80000001u, 0x00000000u, 0x3F800000u,
                                 0xC0000000u, 0x0000FFFFu, 0xFFFF0000u, 0xDEADBEEFu};
  // 32 texels; every word in every component.
  std::vector<std::uint32_t> texels(32 * 4);
  // Multiplying by 5, which is odd, visits all 16 words once per block of 16; adding i / 16 shifts
  // the order by one each block. Without the shift a component would see only four words.
  // Component 1 gets word 5 at i = 1 and word 6 at i = 17 (85 + 1 = 86, 86 % 16 = 6).
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = words[(i * 5 + i / 16) % 16];
  const std::vector<std::uint32_t> got = voxelization::renderMaskProbe(GetParam(), texels);
  const std::vector<std::uint32_t> want = voxelization::expectedMaskProbe(texels);
  ASSERT_EQ(got.size(), want.size());
  int wrong = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The count rises on every mismatch, but only the first ten are printed.
    if (got[i] != want[i] && ++wrong <= 10) {
      char line[96];
      // A row of output is as long as the input, four words to a pixel. With 128 words, i = 133 is
      // row 1, pixel 1, word 1.
      std::snprintf(line, sizeof line, "row %zu pixel %zu word %zu: want %08X, got %08X",
                    i / (texels.size()), i % texels.size() / 4, i % 4, want[i], got[i]);
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(wrong, 0);

  // The slice mask table itself, entry by entry.
  const std::vector<std::uint32_t> table = voxelization::buildSliceMasks(128);
  EXPECT_EQ(voxelization::renderMaskProbe(GetParam(), table),
            voxelization::expectedMaskProbe(table));
  EXPECT_TRUE(voxelization::depthProgramDeliversMasks(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Variants, DepthProgramTest,
                         ::testing::Values(DepthProgramKind::kFloatLookup,
                                           DepthProgramKind::kIntegerLookup),
                         kindName);

class DepthProgramSelection : public voxtest::GLTest {};

TEST_F(DepthProgramSelection, PicksAVariantThatDeliversTheMasksAndLeavesStateAlone) {
  GLint viewport[4] = {};
  // Unusual values, so that a viewport reset to some default would be noticed.
  glViewport(1, 2, 30, 40);
  glUseProgram(0);
  const DepthProgramKind kind = voxelization::selectDepthProgramKind();
  ::testing::Test::RecordProperty("depthProgram", voxelization::depthProgramKindName(kind));
  ASSERT_NE(kind, DepthProgramKind::kNone) << "this driver cannot carry the masks at all";
  EXPECT_TRUE(voxelization::depthProgramDeliversMasks(kind));
  EXPECT_EQ(voxelization::selectDepthProgramKind(), kind) << "remembered";
  // The first-choice sources are preferred when they pass.
  if (voxelization::depthProgramDeliversMasks(DepthProgramKind::kFloatLookup)) {
    EXPECT_EQ(kind, DepthProgramKind::kFloatLookup);
  }

  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 1);
  EXPECT_EQ(viewport[3], 40);
  GLint framebuffer = -1, program = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // The test does not set the framebuffer binding or the logic op itself; these checks rest on the
  // state it starts in.
  EXPECT_EQ(framebuffer, 0);
  EXPECT_EQ(program, 0);
  EXPECT_FALSE(glIsEnabled(GL_COLOR_LOGIC_OP));
}

// The driver check reads back its own upload under whatever the caller left on: a pixel
// buffer bound or skipped pixels must not make a driver that carries the masks look like one
// that does not (which would leave every later pass on the CPU).
class DepthProgramProbeState : public voxtest::GLTest,
                               public ::testing::WithParamInterface<voxtest::CallerState> {};

INSTANTIATE_TEST_SUITE_P(States, DepthProgramProbeState,
                         ::testing::ValuesIn(voxtest::callerStates()),
                         ::testing::PrintToStringParamName());

TEST_P(DepthProgramProbeState, JudgesTheDriverAsFromTheDefaultStateAndRestoresIt) {
  for (const DepthProgramKind kind :
       {DepthProgramKind::kFloatLookup, DepthProgramKind::kIntegerLookup}) {
    const std::vector<int> untouched = voxtest::callerState();
    const bool delivers = voxelization::depthProgramDeliversMasks(kind);
    EXPECT_EQ(voxtest::callerState(), untouched) << "from the default state";
    GetParam().set();
    const std::vector<int> before = voxtest::callerState();
    // Compared with the verdict from the default state, not with true, so a driver that cannot
    // carry the masks in one variant still passes if the answer is steady.
    EXPECT_EQ(voxelization::depthProgramDeliversMasks(kind), delivers)
        << voxelization::depthProgramKindName(kind);
    EXPECT_EQ(voxtest::callerState(), before);
    // Undone inside the loop, because the next variant takes its reference verdict from the
    // default state.
    GetParam().undo();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

class CheckGLError : public voxtest::GLTest {};

TEST_F(CheckGLError, ReportsOnePendingErrorThroughGluErrorString) {
  // OpenGL can hold several error flags and each call clears one, so it loops until none is left.
  while (glGetError() != GL_NO_ERROR) {
  }
  testing::internal::CaptureStderr();
  voxelization::checkGLError();  // nothing pending: silent
  glEnable(0x1234);              // not a capability: GL_INVALID_ENUM
  voxelization::checkGLError();
  voxelization::checkGLError();  // taken by the call before
  const std::string said = testing::internal::GetCapturedStderr();
  // One exact line for three calls shows that the first and third printed nothing. The wording is
  // taken from GLU, so the test does not depend on its text.
  EXPECT_EQ(said, std::string("OpenGL Error: ") +
                      reinterpret_cast<const char*>(gluErrorString(GL_INVALID_ENUM)) + "\n");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
