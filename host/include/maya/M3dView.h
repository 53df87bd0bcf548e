#pragma once
// A 3D view: an off-screen framebuffer (colour RGBA8 + 24-bit depth) of the view's size in
// the host's OpenGL context, a camera, a display style and object-display flags.
//
// refresh():
//   1. Makes the host's context current (deleting display lists queued for deletion).
//   2. Asks every visible plug-in shape's drawing class for draw requests, with an MDrawInfo of
//      the view's style and flags and the shape's display status (host::displayStatus: dormant,
//      active when in the active selection). A shape is visible when every transform above it
//      has "visibility" on and its status is not kInvisible. Asking may evaluate the graph.
//   3. Frames the camera, unless it was set (setCamera, frame): a perspective camera looking
//      along -(1, 1, 1) (from +x+y+z), +y up, 30 degrees vertical field of view, at the
//      distance where the bounding sphere of the union of the world boxes of every visible
//      bounded shape and mesh fits the view. With nothing bounded it frames the box from
//      (-1, -1, -1) to (1, 1, 1).
//   4. Clears to the background colour and far depth, and draws the queued requests in order:
//      for each, the view's camera times the inclusive matrix of the request's path on the
//      modelview, the request's colour (MDrawRequest::color) as the current colour, lighting
//      off, then MPxSurfaceShapeUI::draw. Each request's GL state changes are undone before
//      the next, outside the draw (draw itself runs between beginGL and endGL, which change
//      no state but the framebuffer binding and viewport).
//   5. Draws the built-in mesh nodes shown (kDisplayMeshes on) from their worldMesh: in the
//      shaded styles lit and see-through (alpha 0.35, blended, depth test on, depth write
//      off, both faces); as lines in kWireFrame, points in kPoints and its box in
//      kBoundingBox; in the mesh colour of the status (active table 19 when active or lead,
//      dormant table 19 otherwise).
//
// Colour tables: four tables of kColorTableSize (32) entries each, indexed from 0.
//   kActiveColors    saturated colours, distinct hues (exact values: colorAtIndex)
//   kDormantColors   the same hues at 0.6 of their brightness
//   kTemplateColor   greys from 0.30 (index 0) to 0.70 (index 31)
//   kBackgroundColor greys from 0.12 (index 0) to 0.50 (index 31); index 0 is the view's
//                    background
//   The host's colour for a display status (statusColor, used by MDrawInfo::getPrototype) is
//   index 20 + status: in the active table for kActive, kLive, kHilite, kActiveComponent,
//   kLead and kActiveAffected, the template table for kTemplate and kActiveTemplate, and the
//   dormant table for the rest.
//
// Coordinates: port pixels, (0, 0) the bottom-left pixel, x to the right, y up (the rows of
// readColorBuffer go bottom to top too).
//
// Preconditions: everything that draws or reads pixels needs the host's OpenGL context
// (host::initGL succeeded); without it a view cannot be made and those calls fail with a
// message. A view belongs to the thread that uses the host's context; destroyed while the
// program has released that context (releaseGLCurrent), it leaves its buffers to the context.

#include <maya/MBoundingBox.h>
#include <maya/MColor.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MVector.h>

#include <cstdint>
#include <string>
#include <vector>

class M3dView {
public:
  enum DisplayStyle {
    kBoundingBox = 0,
    kFlatShaded = 1,
    kGouraudShaded = 2,
    kWireFrame = 3,
    kPoints = 4,
  };

  enum DisplayStatus {
    kActive = 0,
    kLive = 1,
    kDormant = 2,
    kInvisible = 3,
    kHilite = 4,
    kTemplate = 5,
    kActiveTemplate = 6,
    kActiveComponent = 7,
    kLead = 8,
    kIntermediateObject = 9,
    kActiveAffected = 10,
    kNoStatus = 11,
  };

  enum ColorTable {
    kActiveColors = 0,
    kDormantColors = 2,
    kTemplateColor = 3,
    kBackgroundColor = 4,
  };

  // Object-display flags, one bit each.
  enum DisplayObjects : unsigned int {
    kDisplayNurbsCurves = 1u << 0,
    kDisplayNurbsSurfaces = 1u << 1,
    kDisplayMeshes = 1u << 2,
    kDisplayPlanes = 1u << 3,
    kDisplayLights = 1u << 4,
    kDisplayCameras = 1u << 5,
    kDisplayJoints = 1u << 6,
    kDisplayIkHandles = 1u << 7,
    kDisplayDeformers = 1u << 8,
    kDisplayDynamics = 1u << 9,
    kDisplayLocators = 1u << 10,
    kDisplayDimensions = 1u << 11,
    kDisplaySelectHandles = 1u << 12,
    kDisplayPivots = 1u << 13,
    kDisplayTextures = 1u << 14,
    kDisplayGrid = 1u << 15,
    kDisplayCVs = 1u << 16,
    kDisplayHulls = 1u << 17,
    kDisplayStrokes = 1u << 18,
    kDisplaySubdivSurfaces = 1u << 19,
    kDisplayEverything = 0xffffffffu,
  };

  static constexpr int kColorTableSize = 32;

  // A null view: no framebuffer; everything but the queries fails.
  M3dView() = default;
  // A view of width × height pixels (each 1 to 8192), style kGouraudShaded, every object
  // shown, the camera framed automatically. Fails (a null view, with a message giving the
  // size or the reason) for a size out of range, without OpenGL, or when the framebuffer is
  // incomplete.
  M3dView(int width, int height, MStatus* status = nullptr);
  ~M3dView();
  M3dView(const M3dView&) = delete;
  M3dView& operator=(const M3dView&) = delete;
  M3dView(M3dView&& other) noexcept;
  M3dView& operator=(M3dView&& other) noexcept;

  bool isValid() const { return framebuffer_ != 0; }
  int portWidth(MStatus* status = nullptr) const;
  int portHeight(MStatus* status = nullptr) const;

  // Brackets drawing: makes the host's context current, binds the view's framebuffer and sets
  // the viewport to the port. No other state is saved or changed. endGL leaves the
  // framebuffer bound.
  MStatus beginGL();
  MStatus endGL();

  DisplayStyle displayStyle(MStatus* status = nullptr) const;
  // `activeOnly` is accepted for the interface; the stand-in has one style for all objects.
  MStatus setDisplayStyle(DisplayStyle style, bool activeOnly = false);
  // The object-display flags (a mask of DisplayObjects).
  unsigned int objectDisplay() const { return objectDisplay_; }
  void setObjectDisplay(unsigned int mask) { objectDisplay_ = mask; }
  void setObjectDisplay(DisplayObjects type, bool shown);

  // The colour at `index` of `table`. Fails with kInvalidParameter (and gives white) for an
  // index outside 0 .. kColorTableSize - 1 or a table number that is not one of ColorTable's.
  static MColor colorAtIndex(int index, ColorTable table = kActiveColors,
                             MStatus* status = nullptr);
  // The host's colour for a display status (see above).
  static void statusColor(DisplayStatus status, short& index, ColorTable& table);
  static MColor backgroundColor() { return colorAtIndex(0, kBackgroundColor); }

  // Pins the camera (automatic framing off). Fails with kInvalidParameter and the numbers for
  // eye == center, an up vector parallel to the view direction or of length 0, or a field of
  // view outside (0, 180) degrees.
  MStatus setCamera(const MPoint& eye, const MPoint& center, const MVector& up,
                    double fieldOfViewYDegrees = 30.0);
  // Pins the camera as automatic framing would place it for `worldBox` (an empty box frames
  // the box from (-1, -1, -1) to (1, 1, 1)).
  MStatus frame(const MBoundingBox& worldBox);
  // Frames automatically again, on every refresh.
  void setAutomaticFraming() { automaticFraming_ = true; }
  bool automaticFraming() const { return automaticFraming_; }

  // The camera of the last refresh, or as pinned; row-vector convention (a world point p
  // goes to clip space as p × modelView × projection).
  MStatus projectionMatrix(MMatrix& projection) const;
  MStatus modelViewMatrix(MMatrix& modelView) const;
  MPoint eyePoint() const { return eye_; }
  // The port pixel of a world point. Returns whether the point is in front of the camera and
  // inside the port; x and y are set either way when it is in front.
  bool worldToView(const MPoint& world, short& x, short& y, MStatus* status = nullptr) const;
  // The world points on the near and far planes seen at a port pixel.
  MStatus viewToWorld(short x, short y, MPoint& nearPoint, MPoint& farPoint) const;

  // Draws the scene into the view (see above). `all` and `force` are accepted for the
  // interface: the stand-in always draws this view in full.
  MStatus refresh(bool all = false, bool force = false);

  // The view's pixels: width × height × 4 bytes (RGBA), rows bottom to top.
  MStatus readColorBuffer(std::vector<std::uint8_t>& rgba) const;
  // The pixels as the bytes of an 8-bit RGBA PNG (rows top to bottom, as images go), for a
  // caller that writes them itself.
  MStatus encodePNG(std::string& png) const;
  // Writes them to `path`, through a link to the file it leads to. Fails with a message naming
  // the path and the reason: a directory that does not exist, a file that cannot be made, a
  // path that is no regular file, or a write error. Nothing is left at `path` after a failure.
  MStatus writePNG(const MString& path) const;

  // Host side: how a refresh frames the scene and shows its depth; not part of the API the
  // module sees. The framing direction points from the scene's centre to the eye: azimuth
  // about the y axis, from +z towards +x, and elevation above the x-z plane, in degrees (the
  // default, 45 and 35.26..., looks down the cube diagonal). With the depth cue a refresh
  // fades what lies far off into the background (linear fog over the framed sphere) and
  // scales every point a draw makes by its nearness and by the size of the port: a point of
  // size s at the distance of the scene's centre is drawn s × max(1, min(width, height) / 600)
  // pixels wide, and nearer points larger.
  struct Look {
    double azimuthDegrees = 45.0;
    double elevationDegrees = 35.264389682754654;  // asin(1 / sqrt(3))
    bool depthCue = false;
  };
  // Fails with kInvalidParameter and the numbers for an angle that is not finite or an
  // elevation outside -89 to 89 degrees (the up vector would run along the view).
  MStatus setLook(const Look& look);
  const Look& look() const { return look_; }

  // Host side: the framebuffer object's name (0 for a null view).
  unsigned int framebuffer() const { return framebuffer_; }
  // What the last refresh did.
  struct RefreshStats {
    unsigned int shapesAsked = 0;    // drawing classes asked for requests
    unsigned int requestsDrawn = 0;  // draw calls made
    unsigned int meshesDrawn = 0;    // built-in mesh nodes drawn
  };
  const RefreshStats& lastRefresh() const { return stats_; }

private:
  void release();
  // The camera matrices for eye, center, up and field of view; near and far planes fit a
  // sphere of `radius` around `center`.
  void placeCamera(const MPoint& eye, const MPoint& center, const MVector& up,
                   double fieldOfViewYDegrees, double radius);
  void frameBox(const MBoundingBox& worldBox);

  int width_ = 0;
  int height_ = 0;
  unsigned int framebuffer_ = 0;
  unsigned int colorBuffer_ = 0;
  unsigned int depthBuffer_ = 0;
  unsigned int generation_ = 0;  // of the context the buffers belong to
  DisplayStyle style_ = kGouraudShaded;
  unsigned int objectDisplay_ = kDisplayEverything;
  bool automaticFraming_ = true;
  MMatrix modelView_;
  MMatrix projection_;
  MPoint eye_{0.0, 0.0, 0.0};
  double eyeDistance_ = 1.0;   // from the eye to the centre looked at
  double framedRadius_ = 0.0;  // of the sphere framed; 0 for a pinned camera
  Look look_;
  RefreshStats stats_;
};
