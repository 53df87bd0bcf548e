// The viewport on the headless OpenGL context: draw requests and drawing through a toy shape
// whose drawing class records what it is given, the camera and colours seen in the pixels,
// transforms, selection, the built-in mesh, PNG output, and the host's context around
// evaluation (display lists deleted later, the context made current for compute).
//
// Every test here needs OpenGL and fails when there is none: the suites run in CI on Mesa's
// surfaceless platform.
//
//   ToyShape: a point at `position` (shape space) with a box of half-size 0.5 around it.
//   ToyShapeUI: queues `requests` requests (tokens 1, 2, ...) coloured by display status as
//               the preview shapes colour theirs, draws a 5-pixel point, selects the whole
//               shape at its box centre (world space) on a single pick.
//   ToyCounter: a plain node whose compute records whether the host's context is current.

#include "Png.h"
#include "TempDir.h"
#include "TestMeshes.h"

#include <host/DisplayLists.h>
#include <host/GLContext.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <host/Viewport.h>
#include <maya/M3dView.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDrawData.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnTransform.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxSurfaceShapeUI.h>
#include <maya/MSelectInfo.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>

#include <EGL/egl.h>
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kToyShapeId = 0x7e101;
constexpr unsigned int kToyCounterId = 0x7e102;
const char* const kModule = "viewportTest";

// ---- what the toys saw

struct Asked {
  std::string path;
  M3dView::DisplayStyle style;
  M3dView::DisplayStatus status;
  bool meshesShown;
};

struct Drawn {
  std::string path;
  int token;
  float color[4];
  bool viewFramebufferBound;
};

struct Log {
  std::vector<Asked> asked;
  std::vector<Drawn> drawn;
  void clear() {
    asked.clear();
    drawn.clear();
  }
};
Log gLog;

class ToyShape final : public MPxSurfaceShape {
public:
  static void* creator() { return new ToyShape; }
  static MStatus initialize() {
    MFnNumericAttribute numeric;
    MStatus status;
    MObject size = numeric.create("size", "sz", MFnNumericData::kDouble, 1.0, &status);
    if (!status) return status;
    return addAttribute(size);
  }
  bool isBounded() const override { return true; }
  MBoundingBox boundingBox() const override {
    const MVector half(0.5, 0.5, 0.5);
    return MBoundingBox(position - half, position + half);
  }

  MPoint position{0.0, 0.0, 0.0};
  int requests = 1;
};

// The preview shapes' colours by display status.
bool statusColor(M3dView::DisplayStatus status, short& index, int& table) {
  switch (status) {
    case M3dView::kActive: index = 15; table = M3dView::kActiveColors; return true;
    case M3dView::kDormant: index = 4; table = M3dView::kDormantColors; return true;
    case M3dView::kHilite: index = 17; table = M3dView::kActiveColors; return true;
    case M3dView::kLead: index = 18; table = M3dView::kActiveColors; return true;
    case M3dView::kActiveAffected: index = 8; table = M3dView::kActiveColors; return true;
    default: return false;
  }
}

class ToyShapeUI final : public MPxSurfaceShapeUI {
public:
  static void* creator() { return new ToyShapeUI; }

  void getDrawRequests(const MDrawInfo& info, bool /*objectAndActiveOnly*/,
                       MDrawRequestQueue& queue) override {
    gLog.asked.push_back({info.multiPath().fullPathName().str(), info.displayStyle(),
                          info.displayStatus(),
                          info.objectDisplayStatus(M3dView::kDisplayMeshes)});
    auto* shape = static_cast<ToyShape*>(surfaceShape());
    for (int r = 0; r < shape->requests; ++r) {
      MDrawRequest request = info.getPrototype(*this);
      MDrawData data;
      getDrawData(shape, data);
      request.setDrawData(data);
      request.setToken(r + 1);
      short index = 0;
      int table = 0;
      if (statusColor(info.displayStatus(), index, table)) request.setColor(index, table);
      queue.add(request);
    }
  }

  void draw(const MDrawRequest& request, M3dView& view) const override {
    view.beginGL();
    Drawn d{request.multiPath().fullPathName().str(), request.token(), {}, false};
    glGetFloatv(GL_CURRENT_COLOR, d.color);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    d.viewFramebufferBound = static_cast<unsigned int>(bound) == view.framebuffer();
    gLog.drawn.push_back(d);
    const auto* shape = static_cast<const ToyShape*>(request.drawData().geometry());
    glPointSize(5.0f);
    glBegin(GL_POINTS);
    glVertex3d(shape->position.x, shape->position.y, shape->position.z);
    glEnd();
    view.endGL();
  }

  bool select(MSelectInfo& info, MSelectionList& list, MPointArray& points) const override {
    const MSelectionMask mask(static_cast<MSelectionMask::SelectionType>(12));
    MSelectionList item;
    item.add(info.selectPath(), MObject::kNullObj, false);
    MPoint point(0.0, 0.0, 0.0, 1.0);
    if (info.singleSelection()) {
      point = surfaceShape()->boundingBox().center();
      point *= info.selectPath().inclusiveMatrix();
    }
    info.addSelection(item, point, list, points, mask, false);
    return true;
  }
};

class ToyCounter final : public MPxNode {
public:
  static void* creator() { return new ToyCounter; }
  static MStatus initialize() {
    MFnNumericAttribute numeric;
    MStatus status;
    input = numeric.create("input", "in", MFnNumericData::kInt, 0.0, &status);
    if (!status) return status;
    output = numeric.create("output", "out", MFnNumericData::kInt, 0.0, &status);
    if (!status) return status;
    numeric.setWritable(false);
    addAttribute(input);
    addAttribute(output);
    return attributeAffects(input, output);
  }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    if (plug != output) return MStatus::kUnknownParameter;
    contextCurrent = host::glCurrent();
    pendingAtCompute = host::pendingDisplayListDeletes();
    block.outputValue(output).set(block.inputValue(input).asInt() + 1);
    block.setClean(plug);
    return MStatus::kSuccess;
  }
  static inline MObject input;
  static inline MObject output;
  static inline bool contextCurrent = false;
  static inline std::size_t pendingAtCompute = 0;
};

// ---- pixels

struct Rgba {
  int r, g, b, a;
};

Rgba pixel(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) * 4u;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

int to8(float v) { return static_cast<int>(std::lround(v * 255.0f)); }

// Within 2 of 255 in every colour channel.
bool sameColor(const Rgba& p, const MColor& c) {
  return std::abs(p.r - to8(c.r)) <= 2 && std::abs(p.g - to8(c.g)) <= 2 &&
         std::abs(p.b - to8(c.b)) <= 2;
}

std::string text(const Rgba& p) {
  return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) +
         ")";
}

std::string text(const MColor& c) {
  return "(" + std::to_string(to8(c.r)) + ", " + std::to_string(to8(c.g)) + ", " +
         std::to_string(to8(c.b)) + ")";
}

// Where a failing test's image is kept to be looked at: the build's test output directory,
// under the test's own name (each test runs once at a time there).
std::string keptImagePath(const std::string& name) {
  std::filesystem::create_directories(MESHFILL_TEST_OUTPUT_DIR);
  return std::string(MESHFILL_TEST_OUTPUT_DIR) + "/" + name + ".png";
}

// Writes the view's image where a failing test can be looked at; returns the path.
std::string keepImage(const M3dView& view) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& ch : name)
    if (ch == '/') ch = '_';
  const std::string path = keptImagePath("actual-" + name);
  const MStatus written = view.writePNG(path);
  return written ? path : "(not written: " + written.errorString().str() + ")";
}

// ---- fixture

class Viewport : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    host::initialize();
    MObject module = host::createStaticPlugin(kModule);
    MFnPlugin plugin(module, "meshfill tests", "1.0");
    MStatus status = plugin.registerShape("ViewToyShape", MTypeId(kToyShapeId), ToyShape::creator,
                                          ToyShape::initialize, ToyShapeUI::creator);
    ASSERT_TRUE(status) << status;
    status = plugin.registerNode("ViewToyCounter", MTypeId(kToyCounterId), ToyCounter::creator,
                                 ToyCounter::initialize);
    ASSERT_TRUE(status) << status;
  }
  static void TearDownTestSuite() { host::releaseStaticPlugin(kModule); }

  void SetUp() override {
    ASSERT_TRUE(host::initGL()) << "the viewport tests need OpenGL: " << host::glDescription();
    host::makeGLCurrent();
    host::clearScene();
    host::setActiveSelection(MSelectionList());
    host::setPickMask(MSelectionMask::everything());
    gLog.clear();
    MStatus status;
    view = M3dView(96, 64, &status);
    ASSERT_TRUE(status) << status;
  }
  void TearDown() override {
    host::clearScene();
    host::makeGLCurrent();
  }

  MObject transform(const MVector& translation, const MObject& parent = MObject::kNullObj) {
    MStatus status;
    MObject node = dag.createNode("transform", parent, &status);
    EXPECT_TRUE(status) << status;
    EXPECT_TRUE(MFnTransform(node).setTranslation(translation, MSpace::kTransform));
    return node;
  }

  MObject shape(const MPoint& position, const MObject& parent = MObject::kNullObj,
                int requests = 1) {
    MStatus status;
    MObject node = dag.createNode("ViewToyShape", parent, &status);
    EXPECT_TRUE(status) << status;
    auto* toy = static_cast<ToyShape*>(MFnDependencyNode(node).userNode());
    toy->position = position;
    toy->requests = requests;
    return node;
  }

  static MDagPath pathTo(const MObject& node) {
    MDagPath path;
    EXPECT_TRUE(MDagPath::getAPathTo(node, path));
    return path;
  }

  std::vector<std::uint8_t> pixels() {
    std::vector<std::uint8_t> rgba;
    const MStatus read = view.readColorBuffer(rgba);
    EXPECT_TRUE(read) << read;
    return rgba;
  }

  // Expects the colour at the pixel where `world` projects.
  void expectColorAt(const MPoint& world, const MColor& expected) {
    short x = 0, y = 0;
    ASSERT_TRUE(view.worldToView(world, x, y)) << world << " is outside the view";
    const std::vector<std::uint8_t> rgba = pixels();
    const Rgba got = pixel(rgba, view.portWidth(), x, y);
    EXPECT_TRUE(sameColor(got, expected))
        << "pixel (" << x << ", " << y << ") of " << world << " is " << text(got)
        << ", expected " << text(expected) << "; image: " << keepImage(view);
  }

  M3dView view;
  MDagModifier dag;
};

// ---- requests and drawing

struct RequestCase {
  const char* name;
  M3dView::DisplayStyle style;
  bool meshesShown;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ViewportRequests : public Viewport, public ::testing::WithParamInterface<RequestCase> {};

// Two visible shapes (one with two requests), one under a hidden transform: each visible
// shape is asked once with the view's style and flags, each queued request is drawn once in
// the view's framebuffer with its colour set, in queue order.
TEST_P(ViewportRequests, EachVisibleShapeIsAskedOnceAndEveryRequestDrawn) {
  const RequestCase& c = GetParam();
  ASSERT_TRUE(view.setDisplayStyle(c.style));
  view.setObjectDisplay(M3dView::kDisplayMeshes, c.meshesShown);
  shape(MPoint(0, 0, 0));
  MObject active = shape(MPoint(1, 0, 0), MObject::kNullObj, 2);
  MObject hidden = transform(MVector(0, 0, 0));
  shape(MPoint(2, 0, 0), hidden);
  MFnDependencyNode(hidden).findPlug("visibility").setValue(0);
  MSelectionList selected;
  selected.add(pathTo(active));
  host::setActiveSelection(selected);

  const MStatus refreshed = view.refresh();
  ASSERT_TRUE(refreshed) << refreshed;

  ASSERT_EQ(gLog.asked.size(), 2u);
  EXPECT_EQ(gLog.asked[0].path, "|viewToyShape1");
  EXPECT_EQ(gLog.asked[1].path, "|viewToyShape2");
  for (const Asked& a : gLog.asked) {
    EXPECT_EQ(a.style, c.style);
    EXPECT_EQ(a.meshesShown, c.meshesShown);
  }
  EXPECT_EQ(gLog.asked[0].status, M3dView::kDormant);
  EXPECT_EQ(gLog.asked[1].status, M3dView::kActive);

  ASSERT_EQ(gLog.drawn.size(), 3u);
  EXPECT_EQ(view.lastRefresh().shapesAsked, 2u);
  EXPECT_EQ(view.lastRefresh().requestsDrawn, 3u);
  const struct {
    const char* path;
    int token;
    short index;
    M3dView::ColorTable table;
  } expected[] = {{"|viewToyShape1", 1, 4, M3dView::kDormantColors},
                  {"|viewToyShape2", 1, 15, M3dView::kActiveColors},
                  {"|viewToyShape2", 2, 15, M3dView::kActiveColors}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Drawn& d = gLog.drawn[i];
    EXPECT_EQ(d.path, expected[i].path) << i;
    EXPECT_EQ(d.token, expected[i].token) << i;
    EXPECT_TRUE(d.viewFramebufferBound) << i;
    const MColor want = M3dView::colorAtIndex(expected[i].index, expected[i].table);
    EXPECT_FLOAT_EQ(d.color[0], want.r) << i;
    EXPECT_FLOAT_EQ(d.color[1], want.g) << i;
    EXPECT_FLOAT_EQ(d.color[2], want.b) << i;
  }
}

const RequestCase kRequestCases[] = {
    {"gouraudWithMeshes", M3dView::kGouraudShaded, true},
    {"wireframeWithoutMeshes", M3dView::kWireFrame, false},
    {"boundingBox", M3dView::kBoundingBox, true},
    {"points", M3dView::kPoints, false},
};

INSTANTIATE_TEST_SUITE_P(Styles, ViewportRequests, ::testing::ValuesIn(kRequestCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Viewport, ThePrototypeCarriesTheHostsColourForTheStatus) {
  MObject node = shape(MPoint(0, 0, 0));
  // Template is not in the toy's table: the request keeps the prototype's colour.
  host::setDisplayStatus(node, M3dView::kTemplate);
  ASSERT_TRUE(view.refresh());
  ASSERT_EQ(gLog.drawn.size(), 1u);
  short index = 0;
  M3dView::ColorTable table = M3dView::kActiveColors;
  M3dView::statusColor(M3dView::kTemplate, index, table);
  EXPECT_EQ(table, M3dView::kTemplateColor);
  const MColor want = M3dView::colorAtIndex(index, table);
  EXPECT_FLOAT_EQ(gLog.drawn[0].color[0], want.r);
  EXPECT_NE(want, M3dView::colorAtIndex(4, M3dView::kDormantColors));

  // An invisible status keeps the shape out of the refresh altogether.
  gLog.clear();
  host::setDisplayStatus(node, M3dView::kInvisible);
  ASSERT_TRUE(view.refresh());
  EXPECT_TRUE(gLog.asked.empty());
}

TEST_F(Viewport, ColourTablesRefuseIndicesAndTablesOutOfRange) {
  MStatus status;
  M3dView::colorAtIndex(M3dView::kColorTableSize - 1, M3dView::kBackgroundColor, &status);
  EXPECT_TRUE(status);
  M3dView::colorAtIndex(M3dView::kColorTableSize, M3dView::kActiveColors, &status);
  EXPECT_FALSE(status);
  EXPECT_NE(status.errorString().str().find("entries 0 to 31"), std::string::npos) << status;
  M3dView::colorAtIndex(0, static_cast<M3dView::ColorTable>(1), &status);
  EXPECT_FALSE(status);
  // The shapes' colours differ from one another and from the background.
  const MColor used[] = {M3dView::colorAtIndex(15, M3dView::kActiveColors),
                         M3dView::colorAtIndex(4, M3dView::kDormantColors),
                         M3dView::colorAtIndex(17, M3dView::kActiveColors),
                         M3dView::colorAtIndex(18, M3dView::kActiveColors),
                         M3dView::colorAtIndex(8, M3dView::kActiveColors),
                         M3dView::backgroundColor()};
  for (std::size_t i = 0; i < std::size(used); ++i)
    for (std::size_t j = i + 1; j < std::size(used); ++j) EXPECT_NE(used[i], used[j]) << i << j;
}

// ---- pixels

struct StatusCase {
  const char* name;
  bool selected;
  M3dView::DisplayStatus override;  // kNoStatus: none
  short index;
  M3dView::ColorTable table;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ViewportPixels : public Viewport, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ViewportPixels, APointAppearsAtItsProjectedPixelInTheColourOfItsStatus) {
  const StatusCase& c = GetParam();
  // Off-centre, so a wrong camera or matrix moves it.
  const MPoint position(0.75, -0.5, 0.25);
  MObject node = shape(position);
  shape(MPoint(-2, 1, -1));  // a second shape, so the framing is not centred on the first
  if (c.selected) {
    MSelectionList list;
    list.add(pathTo(node));
    host::setActiveSelection(list);
  }
  host::setDisplayStatus(node, c.override);
  const MStatus refreshed = view.refresh();
  ASSERT_TRUE(refreshed) << refreshed;
  expectColorAt(position, M3dView::colorAtIndex(c.index, c.table));

  // Away from both points: the background.
  const std::vector<std::uint8_t> rgba = pixels();
  EXPECT_TRUE(sameColor(pixel(rgba, view.portWidth(), 1, 1), M3dView::backgroundColor()))
      << text(pixel(rgba, view.portWidth(), 1, 1));
}

const StatusCase kStatusCases[] = {
    {"dormant", false, M3dView::kNoStatus, 4, M3dView::kDormantColors},
    {"selected", true, M3dView::kNoStatus, 15, M3dView::kActiveColors},
    {"lead", false, M3dView::kLead, 18, M3dView::kActiveColors},
    {"hilite", false, M3dView::kHilite, 17, M3dView::kActiveColors},
    {"activeAffected", false, M3dView::kActiveAffected, 8, M3dView::kActiveColors},
};

INSTANTIATE_TEST_SUITE_P(Statuses, ViewportPixels, ::testing::ValuesIn(kStatusCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Viewport, TheFramingShowsEveryBoundedShape) {
  const MPoint corners[] = {MPoint(-3, 0, 0), MPoint(3, 2, 0), MPoint(0, -2, 4)};
  for (const MPoint& p : corners) shape(p);
  ASSERT_TRUE(view.refresh());
  const MColor dormant = M3dView::colorAtIndex(4, M3dView::kDormantColors);
  for (const MPoint& p : corners) expectColorAt(p, dormant);
}

// The look: framing from its direction, refused angles, and the depth cue, which draws a
// point larger the nearer it is and the larger the port, and fades far things.
//
//   eye ->   near point (0.9 towards the eye)      centre      far point (0.9 away)
TEST_F(Viewport, TheLookFramesFromItsDirectionAndShowsDepth) {
  for (const M3dView::Look bad : {M3dView::Look{std::nan(""), 0.0, false},
                                  M3dView::Look{0.0, 90.0, false},
                                  M3dView::Look{0.0, -95.0, true}}) {
    const MStatus refused = view.setLook(bad);
    EXPECT_EQ(refused.statusCode(), MStatus::kInvalidParameter) << refused;
  }
  EXPECT_EQ(view.look().azimuthDegrees, 45.0) << "left as it was";

  const double az = 30.0 * std::numbers::pi / 180.0, el = 25.0 * std::numbers::pi / 180.0;
  const MVector toEye(std::cos(el) * std::sin(az), std::sin(el), std::cos(el) * std::cos(az));
  // Apart across the view too, so that they do not cover each other.
  const MVector across(std::cos(az), 0.0, -std::sin(az));
  const MPoint nearPoint = MPoint(0, 0, 0) + toEye * 0.9 + across * 0.6;
  const MPoint farPoint = MPoint(0, 0, 0) - toEye * 0.9 - across * 0.6;
  shape(nearPoint);
  shape(farPoint);

  // The width in pixels of the blob of non-background colour around a point's pixel, and the
  // colour at its middle.
  const auto blob = [&](const M3dView& v, const MPoint& world, Rgba& middle) {
    short x = 0, y = 0;
    EXPECT_TRUE(v.worldToView(world, x, y));
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(v.readColorBuffer(rgba));
    const MColor background = M3dView::backgroundColor();
    middle = pixel(rgba, v.portWidth(), x, y);
    int width = 0;
    for (int dx = -40; dx <= 40; ++dx) {
      const int px = x + dx;
      if (px >= 0 && px < v.portWidth() &&
          !sameColor(pixel(rgba, v.portWidth(), px, y), background))
        ++width;
    }
    return width;
  };

  struct Seen {
    int nearWidth, farWidth;
    Rgba nearColour, farColour;
  };
  const auto look = [&](int size, bool depthCue) {
    MStatus status;
    M3dView v(size, size, &status);
    EXPECT_TRUE(status) << status;
    EXPECT_TRUE(v.setLook({30.0, 25.0, depthCue}));
    EXPECT_TRUE(v.refresh());
    Seen seen{};
    seen.nearWidth = blob(v, nearPoint, seen.nearColour);
    seen.farWidth = blob(v, farPoint, seen.farColour);
    const MVector eye = v.eyePoint() - MPoint(0, 0, 0);
    EXPECT_LT((eye.normal() - toEye).length(), 1e-9) << "framed from the look's direction";
    return seen;
  };
  const Seen plain = look(300, false);
  EXPECT_EQ(plain.nearWidth, 5);
  EXPECT_EQ(plain.farWidth, 5);
  const Seen cued = look(300, true);
  EXPECT_GT(cued.nearWidth, cued.farWidth);
  EXPECT_GT(cued.nearWidth, 5);
  const MColor background = M3dView::backgroundColor();
  const auto distance = [&](const Rgba& p) {
    return std::abs(p.r - to8(background.r)) + std::abs(p.g - to8(background.g)) +
           std::abs(p.b - to8(background.b));
  };
  EXPECT_LT(distance(cued.farColour), distance(plain.farColour)) << "the far point fades";
  const Seen large = look(1200, true);
  EXPECT_GE(large.nearWidth, 2 * cued.nearWidth - 1) << "twice the port, twice the points";
}

struct MoveCase {
  const char* name;
  MVector translate;
  double rotateZ;
  double scale;
  MPoint expected;  // the world position of the shape's point (1, 0, 0)
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class ViewportTransforms : public Viewport, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ViewportTransforms, ATransformAboveMovesWhatIsDrawn) {
  const MoveCase& c = GetParam();
  // A fixed camera: the framing would follow the shape.
  ASSERT_TRUE(view.frame(MBoundingBox(MPoint(-4, -4, -4), MPoint(4, 4, 4))));
  MObject outer = transform(c.translate);
  MObject inner = transform(MVector(0, 0, 0), outer);
  const double rotation[3] = {0.0, 0.0, c.rotateZ};
  const double scale[3] = {c.scale, c.scale, c.scale};
  ASSERT_TRUE(MFnTransform(inner).setRotation(rotation));
  ASSERT_TRUE(MFnTransform(inner).setScale(scale));
  shape(MPoint(1, 0, 0), inner);
  const MStatus refreshed = view.refresh();
  ASSERT_TRUE(refreshed) << refreshed;
  expectColorAt(c.expected, M3dView::colorAtIndex(4, M3dView::kDormantColors));
  if (c.expected.distanceTo(MPoint(1, 0, 0)) > 0.5) {
    // Not where it would be without the transforms.
    const std::vector<std::uint8_t> rgba = pixels();
    short x = 0, y = 0;
    ASSERT_TRUE(view.worldToView(MPoint(1, 0, 0), x, y));
    EXPECT_TRUE(sameColor(pixel(rgba, view.portWidth(), x, y), M3dView::backgroundColor()))
        << "image: " << keepImage(view);
  }
}

const MoveCase kMoveCases[] = {
    {"none", {0, 0, 0}, 0.0, 1.0, {1, 0, 0}},
    {"translated", {-2, 1.5, 0.5}, 0.0, 1.0, {-1, 1.5, 0.5}},
    {"rotated", {0, 0, 0}, std::numbers::pi / 2.0, 1.0, {0, 1, 0}},
    {"scaledRotatedTranslated", {0, 0, 1}, std::numbers::pi, 2.0, {-2, 0, 1}},
};

INSTANTIATE_TEST_SUITE_P(Moves, ViewportTransforms, ::testing::ValuesIn(kMoveCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the built-in mesh

TEST_F(Viewport, TheMeshIsDrawnShadedAndSeeThrough) {
  ASSERT_TRUE(view.frame(MBoundingBox(MPoint(-1.5, -1.5, -1.5), MPoint(1.5, 1.5, 1.5))));
  MStatus status;
  MObject mesh = dag.createNode("mesh", MObject::kNullObj, &status);
  ASSERT_TRUE(status) << status;
  MFnDependencyNode(mesh).findPlug("inMesh").setValue(
      testmesh::toMeshData(testmesh::box(MPoint(-1, -1, -1), MPoint(1, 1, 1))));
  // A point inside the box, in a colour unlike the mesh's.
  MObject inside = shape(MPoint(0, 0, 0));
  host::setDisplayStatus(inside, M3dView::kActiveAffected);  // orange
  ASSERT_TRUE(view.refresh());
  EXPECT_EQ(view.lastRefresh().meshesDrawn, 1u);

  const std::vector<std::uint8_t> rgba = pixels();
  short cx = 0, cy = 0, ex = 0, ey = 0;
  ASSERT_TRUE(view.worldToView(MPoint(0, 0, 0), cx, cy));
  // Inside the silhouette, off the point: a face seen over the background.
  ASSERT_TRUE(view.worldToView(MPoint(0.8, -0.8, 0.9), ex, ey));
  const Rgba atPoint = pixel(rgba, view.portWidth(), cx, cy);
  const Rgba face = pixel(rgba, view.portWidth(), ex, ey);
  const Rgba background = pixel(rgba, view.portWidth(), 0, 0);
  EXPECT_FALSE(sameColor(face, M3dView::backgroundColor()))
      << "no mesh drawn: " << text(face) << "; image: " << keepImage(view);
  // The point inside shows through both faces in front of it: mostly its own orange.
  EXPECT_GT(atPoint.r, 150) << text(atPoint) << "; image: " << keepImage(view);
  EXPECT_GT(atPoint.r, face.r + 60) << text(atPoint) << " vs " << text(face);
  EXPECT_TRUE(sameColor(background, M3dView::backgroundColor())) << text(background);

  // A second box behind the first, drawn after it: the first writes no depth, so the second
  // shows through it where they overlap.
  MObject behind = dag.createNode("mesh", MObject::kNullObj, &status);
  ASSERT_TRUE(status) << status;
  MFnDependencyNode(behind).findPlug("inMesh").setValue(
      testmesh::toMeshData(testmesh::box(MPoint(-1.45, 0.1, -1.45), MPoint(-1.15, 0.3, -1.15))));
  short ox = 0, oy = 0;
  ASSERT_TRUE(view.worldToView(MPoint(-1.3, 0.2, -1.3), ox, oy));
  ASSERT_TRUE(view.refresh());
  EXPECT_EQ(view.lastRefresh().meshesDrawn, 2u);
  const Rgba both = pixel(pixels(), view.portWidth(), ox, oy);
  host::setDisplayStatus(behind, M3dView::kInvisible);
  ASSERT_TRUE(view.refresh());
  const Rgba frontOnly = pixel(pixels(), view.portWidth(), ox, oy);
  EXPECT_GT(std::abs(both.b - frontOnly.b) + std::abs(both.g - frontOnly.g), 10)
      << text(both) << " vs " << text(frontOnly) << "; image: " << keepImage(view);

  // Meshes hidden: the point alone.
  view.setObjectDisplay(M3dView::kDisplayMeshes, false);
  ASSERT_TRUE(view.refresh());
  EXPECT_EQ(view.lastRefresh().meshesDrawn, 0u);
  const Rgba hiddenFace = pixel(pixels(), view.portWidth(), ex, ey);
  EXPECT_TRUE(sameColor(hiddenFace, M3dView::backgroundColor())) << text(hiddenFace);
  expectColorAt(MPoint(0, 0, 0), M3dView::colorAtIndex(8, M3dView::kActiveColors));
}

TEST_F(Viewport, RefreshLeavesTheContextsStateAsItFoundIt) {
  shape(MPoint(0, 0, 0));
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glEnable(GL_COLOR_LOGIC_OP);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslated(1.0, 2.0, 3.0);
  ASSERT_TRUE(view.refresh());
  GLint mode[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, mode);
  EXPECT_EQ(mode[0], GL_LINE);
  EXPECT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP));
  GLdouble m[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, m);
  EXPECT_EQ(m[12], 1.0);
  EXPECT_EQ(m[14], 3.0);
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  // A logic operation and line mode left on by others do not spoil the refresh's drawing.
  expectColorAt(MPoint(0, 0, 0), M3dView::colorAtIndex(4, M3dView::kDormantColors));
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glDisable(GL_COLOR_LOGIC_OP);
  glLoadIdentity();
}

// ---- selection

TEST_F(Viewport, APickGivesThePathWithItsInclusiveMatrix) {
  MObject parent = transform(MVector(2, 0, -1));
  MObject node = shape(MPoint(0.5, 0.5, 0.5), parent);
  const MDagPath path = pathTo(node);
  ASSERT_TRUE(view.refresh());

  for (bool single : {true, false}) {
    MSelectionList list;
    MPointArray points;
    MStatus status;
    EXPECT_TRUE(host::pick(view, path, single, list, points, &status)) << status;
    ASSERT_EQ(list.length(), 1u);
    ASSERT_EQ(points.length(), 1u);
    MDagPath picked;
    ASSERT_TRUE(list.getDagPath(0, picked));
    EXPECT_EQ(picked, path);
    EXPECT_EQ(picked.fullPathName(), "|transform1|viewToyShape1");
    EXPECT_TRUE(picked.inclusiveMatrix().isEquivalent(MMatrix::translation(2, 0, -1)));
    // A single pick gives the box centre in world space; a region pick the origin.
    EXPECT_EQ(points[0], single ? MPoint(2.5, 0.5, -0.5) : MPoint(0, 0, 0, 1)) << single;
  }

  // A pick mask without the shape's type adds nothing, though select answers true.
  host::setPickMask(MSelectionMask(MSelectionMask::kSelectMeshes));
  MSelectionList list;
  MPointArray points;
  EXPECT_TRUE(host::pick(view, path, true, list, points));
  EXPECT_EQ(list.length(), 0u);
  EXPECT_EQ(points.length(), 0u);

  // Not a plug-in shape: refused.
  MStatus status;
  EXPECT_FALSE(host::pick(view, pathTo(parent), true, list, points, &status));
  EXPECT_NE(status.errorString().str().find("not a plug-in shape"), std::string::npos) << status;
}

TEST_F(Viewport, APickAtAPixelAsksTheShapesThere) {
  MObject near = shape(MPoint(1.5, 0, 0));
  MObject far = shape(MPoint(-1.5, 0, 0));
  ASSERT_TRUE(view.refresh());
  short x = 0, y = 0;
  ASSERT_TRUE(view.worldToView(MPoint(1.5, 0, 0), x, y));
  MSelectionList list;
  MPointArray points;
  EXPECT_EQ(host::pickAt(view, x, y, true, list, points), 1u);
  ASSERT_EQ(list.length(), 1u);
  MDagPath picked;
  list.getDagPath(0, picked);
  EXPECT_EQ(picked.node(), near);

  // Two shapes on one line of sight: a click takes the nearer, a region pick both.
  ASSERT_TRUE(dag.deleteNode(near));
  ASSERT_TRUE(dag.deleteNode(far));
  ASSERT_TRUE(dag.doIt());
  MObject behind = shape(MPoint(0, 0, 0));
  MObject inFront = shape(MPoint(1.2, 1.2, 1.2));
  ASSERT_TRUE(view.frame(MBoundingBox(MPoint(-3, -3, -3), MPoint(3, 3, 3))));
  ASSERT_TRUE(view.worldToView(MPoint(0, 0, 0), x, y));
  list.clear();
  points.clear();
  EXPECT_EQ(host::pickAt(view, x, y, true, list, points), 1u);
  ASSERT_EQ(list.length(), 1u);
  list.getDagPath(0, picked);
  EXPECT_EQ(picked.node(), inFront);
  list.clear();
  points.clear();
  EXPECT_EQ(host::pickAt(view, x, y, false, list, points), 2u);
  EXPECT_TRUE(list.hasItem(pathTo(behind)));
  EXPECT_TRUE(list.hasItem(pathTo(inFront)));

  // A pick nowhere near any.
  list.clear();
  points.clear();
  EXPECT_EQ(host::pickAt(view, 0, 0, false, list, points), 0u);
  EXPECT_EQ(list.length(), 0u);
}

// ---- PNG

TEST_F(Viewport, AViewIsWrittenAsAReadablePng) {
  shape(MPoint(0, 0, 0));
  shape(MPoint(1, 1, 0));
  ASSERT_TRUE(view.refresh());
  const testfiles::TempDir dir;
  const std::string path = dir / "viewport-written.png";
  const MStatus written = view.writePNG(path);
  ASSERT_TRUE(written) << written;
  int width = 0, height = 0;
  std::vector<std::uint8_t> read;
  ASSERT_TRUE(testpng::read(path, width, height, read));
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 64);
  EXPECT_EQ(read, pixels());  // same pixels, same (bottom-up) row order once read back
  // Nothing else is left beside it.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"viewport-written.png"});
}

// A link is written through: it stays a link, and the file it leads to gets the picture.
TEST_F(Viewport, APngIsWrittenThroughALink) {
  ASSERT_TRUE(view.refresh());
  const testfiles::TempDir dir;
  const std::string file = dir / "viewport-linked-file";
  const std::string link = dir / "viewport-link";
  std::filesystem::create_symlink(std::filesystem::path(file).filename(), link);
  const MStatus written = view.writePNG(link);
  ASSERT_TRUE(written) << written;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  int width = 0, height = 0;
  std::vector<std::uint8_t> read;
  ASSERT_TRUE(testpng::read(file, width, height, read));
  EXPECT_EQ(read, pixels());
  std::string png;
  ASSERT_TRUE(view.encodePNG(png));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png);  // the same bytes
}

TEST_F(Viewport, WritingAPngSaysWhyItCannot) {
  const testfiles::TempDir dir;
  const std::string missing = dir / "no-such-directory";
  const std::string file = dir / "viewport-written.png";
  struct Case {
    std::string path;
    std::string says;
  } cases[] = {
      {missing + "/view.png", "the directory \"" + missing + "\" does not exist"},
      {file + "/view.png", "is not a directory"},
      {dir.path(), "it is a directory"},
      {"/dev/null", "it exists and is not a regular file"},
  };
  ASSERT_TRUE(view.writePNG(file));
  for (const Case& c : cases) {
    const MStatus status = view.writePNG(c.path);
    EXPECT_FALSE(status) << c.path;
    EXPECT_NE(status.errorString().str().find(c.says), std::string::npos) << status;
    EXPECT_NE(status.errorString().str().find(c.path), std::string::npos) << status;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));

  M3dView none;
  const MStatus status = none.writePNG(dir / "never.png");
  EXPECT_FALSE(status);
  EXPECT_NE(status.errorString().str().find("the view is null"), std::string::npos) << status;
  // Nothing but the one file written.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"viewport-written.png"});
}

TEST_F(Viewport, AViewOfABadSizeIsRefusedWithTheNumbers) {
  MStatus status;
  M3dView bad(0, 10, &status);
  EXPECT_FALSE(status);
  EXPECT_FALSE(bad.isValid());
  EXPECT_NE(status.errorString().str().find("0 x 10"), std::string::npos) << status;
  EXPECT_FALSE(bad.refresh());
}

// ---- the context around evaluation

TEST_F(Viewport, EvaluationMakesTheHostsContextCurrent) {
  MStatus status;
  MObject counter = dag.createNode("ViewToyCounter", MObject::kNullObj, &status);
  ASSERT_TRUE(status) << status;
  MFnDependencyNode fn(counter);
  // No context current (as another library might leave it): a compute gets the host's.
  const EGLDisplay display = eglGetCurrentDisplay();
  ASSERT_NE(display, EGL_NO_DISPLAY);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  ToyCounter::contextCurrent = false;
  EXPECT_EQ(fn.findPlug("output").asInt(), 1);
  EXPECT_TRUE(ToyCounter::contextCurrent);

  // The program released it on purpose: computes run without one.
  host::releaseGLCurrent();
  fn.findPlug("input").setValue(5);
  EXPECT_EQ(fn.findPlug("output").asInt(), 6);
  EXPECT_FALSE(ToyCounter::contextCurrent);
  host::makeGLCurrent();
}

TEST_F(Viewport, DisplayListsFreedWithoutTheContextAreDeletedAtTheNextEvaluation) {
  MStatus status;
  MObject counter = dag.createNode("ViewToyCounter", MObject::kNullObj, &status);
  ASSERT_TRUE(status) << status;
  MFnDependencyNode fn(counter);
  ASSERT_EQ(host::pendingDisplayListDeletes(), 0u);

  // With the context current: at once.
  GLuint now = glGenLists(1);
  glNewList(now, GL_COMPILE);
  glEndList();
  ASSERT_TRUE(glIsList(now));
  host::deleteDisplayListLater(now);
  EXPECT_FALSE(glIsList(now));
  EXPECT_EQ(host::pendingDisplayListDeletes(), 0u);

  // Recomputed many times, freeing the last list each time with no context current: the
  // lists do not pile up, each waits only until the next compute.
  std::vector<GLuint> freed;
  for (int i = 0; i < 20; ++i) {
    GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    glEndList();
    host::releaseGLCurrent();
    host::deleteDisplayListLater(list);
    freed.push_back(list);
    EXPECT_EQ(host::pendingDisplayListDeletes(), 1u);
    host::makeGLCurrent();  // current, but not yet flushed
    EXPECT_TRUE(glIsList(list));
    fn.findPlug("input").setValue(i);
    fn.findPlug("output").asInt();
    EXPECT_EQ(ToyCounter::pendingAtCompute, 0u) << "flushed before compute";
    EXPECT_EQ(host::pendingDisplayListDeletes(), 0u);
  }
  for (GLuint list : freed) EXPECT_FALSE(glIsList(list)) << list;

  // A refresh flushes too.
  GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glEndList();
  host::releaseGLCurrent();
  host::deleteDisplayListLater(list);
  host::makeGLCurrent();
  ASSERT_TRUE(view.refresh());
  EXPECT_EQ(host::pendingDisplayListDeletes(), 0u);
  EXPECT_FALSE(glIsList(list));
}

// Names queued for a context that was shut down are never deleted in the next one (they
// could name its lists). Run in a child: shutting the context down would spoil the others.
// The child leaves with _Exit: the driver keeps a little memory of its first context, which
// a leak check at exit would report against the child's exit code.
TEST(ViewportContext, QueuedNamesOfAShutDownContextAreDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!host::initGL()) std::_Exit(2);
        GLuint old = glGenLists(1);
        host::releaseGLCurrent();
        host::deleteDisplayListLater(old);
        if (host::pendingDisplayListDeletes() != 1) std::_Exit(3);
        host::shutdownGL();
        if (!host::initGL()) std::_Exit(4);
        // The new context's list may well get the old name.
        GLuint fresh = glGenLists(1);
        glNewList(fresh, GL_COMPILE);
        glEndList();
        if (host::pendingDisplayListDeletes() != 0) std::_Exit(5);
        if (host::flushDisplayListDeletes() != 0) std::_Exit(6);
        std::_Exit(glIsList(fresh) ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
