#pragma once
// The fixed-pitch face the windows draw their contents in: Courier where this platform resolves it to
// a fixed-pitch face, else the platform's own fixed-pitch font, so that values and hex dumps line up
// in columns everywhere. GUI thread only (fonts are resolved against the application's database).
#include <QFont>

namespace diag {

// Courier at `pointSize` (the application's size when 0 or less), fixed-pitch in any case.
QFont CourierFont(int pointSize = 0);
// Whether `font` is drawn fixed-pitch on this platform.
bool DrawnFixedPitch(const QFont& font);

}  // namespace diag
