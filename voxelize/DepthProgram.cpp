// The depth program, its uniforms, and the probe that picks the variant a driver needs.

#include "voxelize/DepthProgram.h"

#include "voxelize/PassState.h"
#include "voxelize/SliceMasks.h"

#include <common/Check.h>

#include <GL/glew.h>

#include <EGL/egl.h>

#include <iostream>

namespace voxelization {

// Eight tabs and a blank open lines 2-4 and 8 (the braces' level), nine tabs lines 5-7.
const char kDepthVertexShaderSource[] =
    "varying float depth; \r\n"
    "\t\t\t\t\t\t\t\t uniform float nearClipPlane;\r\n"
    "\t\t\t\t\t\t\t\t uniform float farClipPlane;\r\n"
    "\t\t\t\t\t\t\t\t void main() { \r\n"
    "\t\t\t\t\t\t\t\t\tgl_Position = ftransform(); \r\n"
    "\t\t\t\t\t\t\t\t\tvec4 transformed = gl_ModelViewMatrix * gl_Vertex;\r\n"
    "\t\t\t\t\t\t\t\t\tdepth = (-transformed.z / transformed.w ) / ( farClipPlane - "
    "nearClipPlane );\r\n"
    "\t\t\t\t\t\t\t\t }";

// The texel choice is not spelled out here: texture1D follows the filter and wrap settings of the
// bound texture, while the integer variant computes the texel index itself. With no #version line,
// GLSL 1.10 applies, hence varying and gl_FragColor.
const char kDepthFragmentShaderSource[] =
    "uniform sampler1D bitmask; \r\n"
    "\t\t\t\t\t\t\t\t varying float depth; \r\n"
    "\t\t\t\t\t\t\t\t void main() { \r\n"
    "\t\t\t\t\t\t\t\t\tgl_FragColor = texture1D( bitmask, depth );\r\n"
    "\t\t\t\t\t\t\t\t  }";

const char kIntegerDepthVertexShaderSource[] =
    "#version 130\n"
    "out float depth;\n"
    "uniform float nearClipPlane;\n"
    "uniform float farClipPlane;\n"
    "void main() {\n"
    "  gl_Position = ftransform();\n"
    "  vec4 transformed = gl_ModelViewMatrix * gl_Vertex;\n"
    "  depth = (-transformed.z / transformed.w) / (farClipPlane - nearClipPlane);\n"
    "}\n";

// texelFetch of the texel that nearest filtering with clamping to the edge would pick.
const char kIntegerDepthFragmentShaderSource[] =
    "#version 130\n"
    "uniform usampler1D bitmask;\n"
    "in float depth;\n"
    "out uvec4 mask;\n"
    "void main() {\n"
    "  int n = textureSize(bitmask, 0);\n"
    "  mask = texelFetch(bitmask, clamp(int(floor(depth * float(n))), 0, n - 1), 0);\n"
    "}\n";

namespace {

// Holds the one override that overrideDepthProgramKind writes and selectDepthProgramKind reads; an
// empty optional means no override is in force.
std::optional<DepthProgramKind>& kindOverride() {
  static std::optional<DepthProgramKind> kind;
  return kind;
}

// The remembered probe result, for one context at a time: going back and forth between two
// contexts probes again at each change. The probed flag is needed because EGL_NO_CONTEXT is also a
// value eglGetCurrentContext can return; without the flag, that first call would match the default
// and yield kFloatLookup unprobed.
struct Selection {
  EGLContext context = EGL_NO_CONTEXT;
  DepthProgramKind kind = DepthProgramKind::kFloatLookup;
  bool probed = false;
};

Selection& selection() {
  static Selection s;
  return s;
}

// Returns the shader name even when compilation fails. The program built from it then fails to
// link, which renderMaskProbe detects through the link status.
GLuint compileShader(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  // A longer log is cut to 511 characters and a terminating zero. The length leaves out that zero,
  // so 0 means there is nothing to print.
  char log[512];
  GLsizei length = 0;
  glGetShaderInfoLog(shader, static_cast<GLsizei>(sizeof log), &length, log);
  if (length > 0) {
    std::cerr << "OpenGL shader compiler: " << log << std::endl;
  }
  return shader;
}

// Words no float path is sure to keep: NaNs (signalling, quiet, all ones), infinities,
// denormals, negative zero and sign bits, the table's own runs of low bits, and mixed bits.
const std::uint32_t kAwkwardWords[] = {
    0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x7F800001u, 0x7FC00000u, 0xFFC00001u,
    0x7F800000u, 0xFF800000u, 0x00000001u, 0x0000001Fu, 0x007FFFFFu, 0x80000001u,
    0x00800000u, 0x3F800000u, 0x3FFFFFFFu, 0xDEADBEEFu, 0x12345678u, 0xAAAAAAAAu,
    0x55555555u, 0xFFFFFFFEu, 0x00FFFFFFu, 0xBF800000u, 0x0000FFFFu, 0xFF7FFFFFu,
};

std::vector<std::uint32_t> awkwardTexels() {
  constexpr std::size_t kCount = sizeof kAwkwardWords / sizeof kAwkwardWords[0];
  // 16 texels; each word appears in every component across the texels.
  std::vector<std::uint32_t> texels(16 * 4);
  // Since 7 and 24 share no factor, any 24 consecutive values of i visit all 24 words, so the 64
  // values hold each word at least twice. Texel 0 gets words 0, 7, 14 and 21.
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = kAwkwardWords[(i * 7) % kCount];
  return texels;
}

}  // namespace

const char* depthProgramKindName(DepthProgramKind kind) {
  switch (kind) {
    case DepthProgramKind::kFloatLookup: return "floating-point lookup";
    case DepthProgramKind::kIntegerLookup: return "integer lookup";
    case DepthProgramKind::kNone: return "none";
  }
  // Reached only for a value that is none of the enumerators.
  return "none";
}

DepthProgram createDepthProgram(DepthProgramKind kind) {
  MF_CHECK(kind != DepthProgramKind::kNone);
  const bool integer = kind == DepthProgramKind::kIntegerLookup;
  DepthProgram p;
  p.vertexShader = compileShader(
      GL_VERTEX_SHADER, integer ? kIntegerDepthVertexShaderSource : kDepthVertexShaderSource);
  p.fragmentShader =
      compileShader(GL_FRAGMENT_SHADER,
                    integer ? kIntegerDepthFragmentShaderSource : kDepthFragmentShaderSource);
  p.program = glCreateProgram();
  glAttachShader(p.program, p.vertexShader);
  glAttachShader(p.program, p.fragmentShader);
  // The output location takes effect at the next link, so it has to be set before glLinkProgram.
  // The float variant writes gl_FragColor and needs no binding.
  if (integer) glBindFragDataLocation(p.program, 0, "mask");
  glLinkProgram(p.program);
  return p;
}

// A shader still attached is only marked for deletion and goes away with its program. A program
// that is current likewise lives on until another one is made current.
void deleteDepthProgram(const DepthProgram& program) {
  glDeleteShader(program.fragmentShader);
  glDeleteShader(program.vertexShader);
  glDeleteProgram(program.program);
}

void useDepthProgram(const DepthProgram& program, unsigned maskTexture, float farClipPlane) {
  // glUniform calls act on the program in use, so this comes first.
  glUseProgram(program.program);
  const GLint bitmask = glGetUniformLocation(program.program, "bitmask");
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_1D, maskTexture);
  glUniform1i(bitmask, 0);
  glUniform1f(glGetUniformLocation(program.program, "nearClipPlane"), 0.0f);
  glUniform1f(glGetUniformLocation(program.program, "farClipPlane"), farClipPlane);
}

std::vector<std::uint32_t> expectedMaskProbe(const std::vector<std::uint32_t>& texels) {
  const std::size_t n = texels.size() / 4;
  std::vector<std::uint32_t> expected(2 * texels.size());
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t w = 0; w < 4; ++w) {
      // Row 0 fills the first 4n words and row 1 the next 4n. XOR is symmetric, so row 1 reads the
      // same from both ends: with 16 texels, columns 0 and 15 both hold texel 0 XOR texel 15.
      expected[4 * k + w] = texels[4 * k + w];
      expected[4 * (n + k) + w] = texels[4 * k + w] ^ texels[4 * (n - 1 - k) + w];
    }
  }
  return expected;
}

std::vector<std::uint32_t> renderMaskProbe(DepthProgramKind kind,
                                           const std::vector<std::uint32_t>& texels) {
  MF_CHECK_EQ(texels.size() % 4, std::size_t{0});
  MF_CHECK_GE(texels.size(), std::size_t{8});
  const GLsizei n = static_cast<GLsizei>(texels.size() / 4);

  // State outside the attribute stacks.
  GLint drawFramebuffer = 0, readFramebuffer = 0, currentProgram = 0, arrayBuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glGetIntegerv(GL_CURRENT_PROGRAM, &currentProgram);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  // The attribute stack covers the matrix mode, texture bindings, viewport and enables, but not
  // the matrices, which are pushed separately.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Keeps eye z from 1 down to -2, so quads with z between 0 and -1 stay clear of both clipping
  // planes.
  glOrtho(0.0, 1.0, 0.0, 1.0, -1.0, 2.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The probe's upload and read-back must see its own bytes, and its draw every fragment, or a
  // driver that carries the masks would be judged one that does not.
  std::optional<PixelTransferScope> pixelTransfer;
  pixelTransfer.emplace();
  std::optional<FragmentPathScope> fragmentPath;
  fragmentPath.emplace();

  disableColorClamping();

  // The mask texture with the parameters of the slice mask texture.
  glActiveTexture(GL_TEXTURE0);
  const GLuint maskTexture = newMaskTexture();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The integer format hands the words over unconverted; plain GL_RGBA is an error with an integer
  // internal format.
  glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32UI, n, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
               texels.data());

  // The target with the pass's format.
  GLuint target = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, n, 2, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
               nullptr);
  // Only level 0 exists, and integer textures cannot be filtered linearly, so the default filters
  // would leave this texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

  // Stays all zero if the framebuffer is incomplete or the program does not link. The awkward
  // patterns then fail the comparison, and the variant is rejected.
  std::vector<std::uint32_t> result(2 * texels.size(), 0u);
  const DepthProgram program = createDepthProgram(kind);
  GLint linked = GL_FALSE;
  glGetProgramiv(program.program, GL_LINK_STATUS, &linked);
  if (complete && linked == GL_TRUE) {
    glViewport(0, 0, n, 2);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    useDepthProgram(program, maskTexture, 1.0f);
    glEnable(GL_TEXTURE_1D);
    // Row 1 is drawn twice, so a driver that ignores the logic operation would leave only the
    // second quad's texel there and fail the comparison.
    glLogicOp(GL_XOR);
    glEnable(GL_COLOR_LOGIC_OP);
    // Eye distance runs from 0 at x = 0 to 1 at x = 1 (and back for the second quad), so the
    // centre of column k lies at depth (k + 1/2) / n, in the middle of texel k.
    glBegin(GL_QUADS);
    // With 16 columns, column 3 has its centre at 3.5 / 16 = 0.21875; times 16 that is 3.5, which
    // selects texel 3.
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(1.0f, 0.0f, -1.0f);
    glVertex3f(1.0f, 1.0f, -1.0f);
    glVertex3f(0.0f, 1.0f, 0.0f);
    // The lower edge at y = 0.5 is the boundary between the two rows, so row 0 keeps the first
    // quad alone. Depth is 1 - x here: column 3 of 16 gets 12.5 / 16, hence texel 12.
    glVertex3f(0.0f, 0.5f, -1.0f);
    glVertex3f(1.0f, 0.5f, 0.0f);
    glVertex3f(1.0f, 1.0f, 0.0f);
    glVertex3f(0.0f, 1.0f, -1.0f);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, target);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, result.data());
  }

  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  glDeleteTextures(1, &maskTexture);
  deleteDepthProgram(program);

  // The scopes end here rather than at the closing brace, last opened first, so that they restore
  // their state before the attribute stacks are popped.
  fragmentPath.reset();
  pixelTransfer.reset();
  // Both matrices are popped before glPopAttrib, which brings back the caller's matrix mode.
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
  glUseProgram(static_cast<GLuint>(currentProgram));
  // Draw and read bindings are restored separately because binding GL_FRAMEBUFFER replaced both,
  // and the caller's may differ.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  return result;
}

bool depthProgramDeliversMasks(DepthProgramKind kind) {
  // Answered without drawing, as createDepthProgram's check rejects kNone.
  if (kind == DepthProgramKind::kNone) return false;
  const std::vector<std::uint32_t> texels = awkwardTexels();
  return renderMaskProbe(kind, texels) == expectedMaskProbe(texels);
}

DepthProgramKind selectDepthProgramKind() {
  // An override wins before the context is looked at, and leaves the remembered result untouched.
  if (kindOverride()) return *kindOverride();
  Selection& s = selection();
  const EGLContext context = eglGetCurrentContext();
  if (!s.probed || s.context != context) {
    s.context = context;
    s.probed = true;
    if (depthProgramDeliversMasks(DepthProgramKind::kFloatLookup)) {
      s.kind = DepthProgramKind::kFloatLookup;
    } else if (depthProgramDeliversMasks(DepthProgramKind::kIntegerLookup)) {
      s.kind = DepthProgramKind::kIntegerLookup;
    } else {
      // Failure is remembered too, so later calls on this context do not repeat the probe.
      s.kind = DepthProgramKind::kNone;
    }
  }
  return s.kind;
}

// Does not clear the remembered selection: after nullopt, a context that was the last one probed
// gets its stored kind back.
void overrideDepthProgramKind(std::optional<DepthProgramKind> kind) { kindOverride() = kind; }

}  // namespace voxelization
