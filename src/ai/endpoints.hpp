#pragma once
// The user's model-service endpoints and the selected endpoint and model, kept in
// ai-endpoints.json in the data directory and shared by all vaults. Every operation
// takes one process-wide lock around its load-modify-save.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::ai {

// The reserved endpoint id that selects the cloud AI backend.
inline constexpr std::string_view kCloudEndpointID = "__cloud__";

struct Endpoint {
  std::string ID;  // "ep_" and 16 lower-case hexadecimal digits
  std::string Name;
  std::string BaseURL;  // normalised
  std::vector<std::string> Models;
};
struct Selection {
  std::string EndpointID;
  std::string Model;
};
struct Endpoints {
  std::vector<Endpoint> endpoints;
  Selection selected;
};

// `configDir` is the user configuration directory; the file is
// <configDir>/tavik/ai-endpoints.json (the data-directory override does not move it).
std::string endpointsFilePath(std::string_view configDir);

// The endpoints and the selection; a missing or empty file is seeded with the default
// endpoint first.
Result<Endpoints> LoadEndpoints(std::string_view configDir);
Result<Endpoint> UpsertEndpoint(std::string_view configDir, std::string_view id, std::string_view name,
                                std::string_view baseURL, const std::vector<std::string>& models);
Status DeleteEndpoint(std::string_view configDir, std::string_view id);
Status SelectModel(std::string_view configDir, std::string_view endpointID, std::string_view model);
Result<std::optional<Endpoint>> FindEndpoint(std::string_view configDir, std::string_view id);

}  // namespace tavik::ai
