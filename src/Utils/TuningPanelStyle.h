// The look of the tuning panel, built from the "Tuning." values every frame.
#pragma once

struct TuningColour {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;
};

struct TuningPanelStyle {
  TuningColour ActiveAdd;
  TuningColour Branches;
  TuningColour Leaves;
  TuningColour Values;
  TuningColour Details;
  TuningColour BackgroundColor;
  TuningColour Filter;
  TuningColour Path;
  bool bBackground = false;
  float fBackgroundDx = 0.0f;
  float fBackgroundDy = 0.0f;
  int nTabShift = 0;
  float fScale = 1.0f;
  float fPosX = 0.0f;
  float fPosY = 0.0f;
  int nShowedParametersDispl = 0;
};
