#pragma once
// The depth program: a GLSL vertex and fragment shader pair that gives every fragment of the
// voxelization pass the slice mask of its depth.
//
// The vertex shader computes depth = (-e.z / e.w) / (farClipPlane - nearClipPlane) from the
// eye-space position e = modelview x vertex; the fragment shader returns the texel of the
// slice mask texture ("bitmask") at that coordinate: with nearest filtering and clamping,
// texel clamp(floor(depth * sliceCount), 0, sliceCount - 1).
//
// The first-choice sources read the unsigned-integer texture through a floating-point lookup
// (sampler1D, texture1D) and write it through gl_FragColor into an unsigned-integer colour
// buffer. OpenGL leaves both undefined; most drivers pass the 32-bit patterns through, but
// not all. The integer variant does the same lookup with usampler1D and texelFetch of that
// texel and writes a uvec4, which OpenGL does define. A one-time probe per context
// (selectDepthProgramKind) draws known masks, including NaN and denormal patterns, under the
// pass's XOR logic operation and picks the first variant that delivers every bit.

#include <cstdint>
#include <optional>
#include <vector>

namespace voxelization {

// The GL names of a depth program: both shaders and the program that holds them. Whoever makes
// it deletes all three (deleteDepthProgram).
struct DepthProgram {
  unsigned vertexShader = 0;
  unsigned fragmentShader = 0;
  unsigned program = 0;
};

// The first-choice sources: 323 and 151 characters, lines ending in CR LF but the last.
extern const char kDepthVertexShaderSource[];
extern const char kDepthFragmentShaderSource[];
// The integer variant (GLSL 1.30): the same depth mapping, uniforms and texel selection.
extern const char kIntegerDepthVertexShaderSource[];
extern const char kIntegerDepthFragmentShaderSource[];

enum class DepthProgramKind {
  kFloatLookup,    // the first-choice sources
  kIntegerLookup,  // usampler1D, texelFetch, out uvec4
  kNone,           // neither delivers the masks bit for bit on this context
};
const char* depthProgramKindName(DepthProgramKind kind);

// Compiles both shaders (printing "OpenGL shader compiler: " and the log on stderr when the
// log is not empty, warnings included), attaches them and links the program. Neither status
// is queried: a broken program shows up as OpenGL errors later.
// Precondition: an OpenGL context is current; `kind` is not kNone.
DepthProgram createDepthProgram(DepthProgramKind kind);

// Deletes the fragment shader, the vertex shader and then the program (names of 0 are
// ignored). Precondition: an OpenGL context is current.
void deleteDepthProgram(const DepthProgram& program);

// Makes the program current and sets its uniforms: "bitmask" to texture unit 0, with
// `maskTexture` bound to GL_TEXTURE_1D of GL_TEXTURE0 (left the active unit),
// "nearClipPlane" to 0 and "farClipPlane" to `farClipPlane`. Locations are looked up on every
// call and passed on unchecked. Precondition: an OpenGL context is current.
void useDepthProgram(const DepthProgram& program, unsigned maskTexture, float farClipPlane);

// The probe. Draws two quads into a 2-row target of texels.size() / 4 columns through a mask
// texture holding `texels` (4 words per texel, as the slice mask table): the first quad over
// both rows with a depth ramp that selects texel k in column k, the second over row 1 only
// with the reversed ramp (texel n-1-k), under XOR. Returns the target read back: row 0, then
// row 1, 4 words per pixel. Saves and restores the state it touches.
// Precondition: an OpenGL context is current; texels.size() is a multiple of 4, at least 8.
std::vector<std::uint32_t> renderMaskProbe(DepthProgramKind kind,
                                           const std::vector<std::uint32_t>& texels);
// What renderMaskProbe gives when every bit arrives: row 0 texel k, row 1 texel k XOR texel
// n-1-k.
std::vector<std::uint32_t> expectedMaskProbe(const std::vector<std::uint32_t>& texels);
// Whether `kind` delivers a fixed set of awkward patterns (NaN, infinity, denormals, sign
// bits, all ones) exactly.
bool depthProgramDeliversMasks(DepthProgramKind kind);

// The kind to use on the current context: probed on the first call for a context and
// remembered (the first-choice sources if they pass, else the integer variant if it passes,
// else kNone). Precondition: an OpenGL context is current.
DepthProgramKind selectDepthProgramKind();

// Tests: makes selectDepthProgramKind return `kind` without probing (nullopt: probe again).
void overrideDepthProgramKind(std::optional<DepthProgramKind> kind);

}  // namespace voxelization
