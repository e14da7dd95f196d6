#pragma once
// The project the end-to-end tests run the bridge on. Zor -> SCADA: in1's three elements read the
// publication e2e/plant; in2.speed reads e2e/other but is not listed at start. SCADA -> Zor: out1's
// two elements are published unbuffered as e2e/out.
inline constexpr const char* kE2EProject = R"(
type In
  speed float
  count int
  state text
end
type Out
  a float
  b int
end
type List dyn_text
dp in1 In
dp in2 In
dp out1 Out
dp zorClients List
dp zorPublications List
address in1.speed "ZOR" "e2e/plant\x1Aspeed"
address in1.count "ZOR" "e2e/plant\x1Acount"
address in1.state "ZOR" "e2e/plant\x1Astate"
address in2.speed "ZOR" "e2e/other\x1Aspeed"
address in2.count "ZOR" "e2e/other\x1Acount"
value out1.a 1.5
value out1.b 2
value zorClients ["in1.speed", "in1.count", "in1.state"]
value zorPublications ["e2e/out\x1A0\x1Aout1.a\x1Aa\x1Aout1.b\x1Ab"]
)";

// The three client elements of e2e/plant.
inline const char* const kPlantElements[] = {"in1.speed", "in1.count", "in1.state"};

// 2030-01-01T00:00:00Z in seconds since 1970: later than any source time the project starts with, so
// a publication time stamp, which never goes back, follows the times the tests give.
inline constexpr long long kNewYear2030 = 1893456000;
