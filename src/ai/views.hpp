#pragma once
// What the AI settings bindings return to the page. Keys are never part of a view:
// only whether one is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/endpoints.hpp"

namespace tavik::ai {

struct AIConfigView {
  std::string BaseURL;
  std::string Model;
  bool HasKey = false;
  bool WebSearch = false;
};

struct AIEndpointView {
  std::string ID;
  std::string Name;
  std::string BaseURL;
  std::vector<std::string> Models;
  bool HasKey = false;
};

// The cloud AI backend as the page shows it; the quota fields are filled by the cloud
// quota call, here only whether the backend can be used.
struct AICloudView {
  bool Available = false;
  std::string Period;
  std::string LimitPeriod;
  double UsedPercent = 0;
  double ReservedPercent = 0;
  bool Exhausted = false;
  bool Unlimited = false;
  int64_t ResetAt = 0;
  int64_t RetryAt = 0;
  std::optional<int64_t> TierID;
  std::string TierName;
  bool Pro = false;
  bool PaymentTest = false;
  std::string Model;
  int64_t Calls = 0;
};

struct AIModelsView {
  std::vector<AIEndpointView> Endpoints;
  AICloudView Cloud;
  Selection Selected;
};

}  // namespace tavik::ai
