#pragma once
// What the UV editor asks a drawing class to draw. The stand-in has no UV editor, so it never
// calls drawUV; the class exists for the drawing classes' interface.

class MTextureEditorDrawInfo {
public:
  enum DrawingFunction { kDrawFunctionFirst = 1, kDrawWireframe = 1, kDrawEverything,
                         kDrawVertices, kDrawEdges, kDrawFacets, kDrawUVs, kDrawFunctionLast };
  MTextureEditorDrawInfo() = default;
  DrawingFunction drawingFunction() const { return function_; }
  void setDrawingFunction(DrawingFunction function) { function_ = function; }

private:
  DrawingFunction function_ = kDrawWireframe;
};
