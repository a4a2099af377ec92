// The fish is the mouse cursor: one pixel sideways per tick, a sine bob, a
// turn near the side edges, and a turn toward the user's own sideways moves.
#include <cmath>

#include "../shell/saver.h"

int16_t iFishHeading;
float fishPhase;

static const double dPhaseLimit = 6.28;
static const double dPhaseStep = 0.08;
static const float fBobAmplitude = 3.0f;
static const int16_t nEdgeMargin = 20;

void PlaceFish() {
  // The quarter of the height is taken before it is tripled.
  SetCursorPos(static_cast<int16_t>(cxScreen / 2), static_cast<int16_t>((cyScreen / 4) * 3));
}

void StepFish() {
  GetCursorPos(&ptCursor);

  // Follow the user: any sideways difference from where the fish was sent.
  if (ptCursor.x > xFishExpected) {
    SetCursor(hcurFishRight);
    iFishHeading = 1;
  } else if (ptCursor.x < xFishExpected) {
    SetCursor(hcurFishLeft);
    iFishHeading = -1;
  }

  // The step applied is the one worked out at the previous tick, so a turn
  // shows one tick late.
  SetCursorPos(static_cast<int16_t>(ptCursor.x + dxFish),
               static_cast<int16_t>(ptCursor.y + dyFish));
  xFishExpected = static_cast<int16_t>(ptCursor.x + dxFish);

  // The edges override the follow rule, judged on the position read before
  // the move.
  if (ptCursor.x > static_cast<int16_t>(cxScreen - nEdgeMargin) || ptCursor.x < nEdgeMargin) {
    iFishHeading = ptCursor.x > nEdgeMargin ? -1 : 1;
    if (iFishHeading < 0) {
      SetCursor(hcurFishLeft);
    } else {
      SetCursor(hcurFishRight);
    }
  }
  dxFish = iFishHeading;

  // A 32-bit phase against 64-bit constants; compared before it is increased,
  // so once a cycle it passes the limit before it returns to 0.
  if (fishPhase < dPhaseLimit) {
    fishPhase = static_cast<float>(static_cast<double>(fishPhase) + dPhaseStep);
  } else {
    fishPhase = 0.0f;
  }
  dyFish = static_cast<int16_t>(sin(static_cast<double>(fishPhase)) * fBobAmplitude);
}
