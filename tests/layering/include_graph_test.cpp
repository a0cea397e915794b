// The source tree's include graph against the layering rules: no module
// includes its way back to itself, and each layer's build links exactly the
// layers its files include, PUBLIC those its headers include and PRIVATE those
// only its sources (and internal headers) include.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSrc = fs::path(MURMO_SOURCE_DIR) / "src";

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "recorder/machine" for src/recorder/machine.cpp and src/recorder/machine.h.
std::string module_of(const fs::path& file) {
  return fs::relative(file, kSrc).replace_extension().generic_string();
}

// "platform/linux" for "platform/linux/sni_tray"; every folder of src/ is a layer.
std::string layer_of(const std::string& module) {
  return module.substr(0, module.rfind('/'));
}

// The program's main belongs to the executable, which may see every layer.
bool is_program_main(const std::string& module) {
  return module.starts_with("app/main");
}

struct Graph {
  std::map<std::string, std::set<std::string>> edges;  // module -> modules it includes
  // Layer -> the file names of the layer and the modules each includes.
  std::map<std::string, std::map<std::string, std::set<std::string>>> files;
};

Graph include_graph() {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)\.h")re");
  Graph graph;
  for (const auto& entry : fs::recursive_directory_iterator(kSrc)) {
    const fs::path& file = entry.path();
    if (file.extension() != ".h" && file.extension() != ".cpp") continue;
    const std::string from = module_of(file);
    if (is_program_main(from)) continue;
    graph.edges[from];
    graph.files[layer_of(from)][file.filename().string()];
    std::istringstream lines(read(file));
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string to = m[1];
      // Generated headers (base/build_config.h) have no pair in src/.
      if (!fs::exists(kSrc / (to + ".h"))) continue;
      if (to != from) graph.edges[from].insert(to);
      graph.files[layer_of(from)][file.filename().string()].insert(to);
    }
  }
  return graph;
}

// Every circle as "a -> b -> a", one per group of modules that reach each other.
std::vector<std::string> circles(const Graph& graph) {
  // Tarjan's strongly connected components.
  std::map<std::string, int> index, low;
  std::set<std::string> on_stack;
  std::vector<std::string> stack;
  std::vector<std::set<std::string>> groups;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    on_stack.insert(v);
    for (const std::string& w : graph.edges.at(v)) {
      if (!graph.edges.count(w)) continue;
      if (!index.count(w)) {
        visit(w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack.count(w)) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] != index[v]) return;
    std::set<std::string> group;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      on_stack.erase(w);
      group.insert(w);
    } while (w != v);
    if (group.size() > 1) groups.push_back(group);
  };
  for (const auto& [v, _] : graph.edges) {
    if (!index.count(v)) visit(v);
  }
  std::vector<std::string> out;
  for (const auto& group : groups) {
    std::string text;
    for (const std::string& m : group) text += m + " -> ";
    out.push_back(text + *group.begin());
  }
  return out;
}

// The layers a folder's CMakeLists.txt names after LINKS (murmo_platform_linux
// is "platform/linux").
std::set<std::string> linked_layers(const std::string& layer, const std::set<std::string>& layers) {
  const std::string text = read(kSrc / layer / "CMakeLists.txt");
  const auto links = text.find("LINKS");
  const auto sources = text.find("SOURCES", links);
  std::set<std::string> out;
  if (links == std::string::npos) return out;
  std::istringstream words(text.substr(links, sources - links));
  for (std::string word; words >> word;) {
    for (const std::string& l : layers) {
      std::string target = "murmo_" + l;
      std::replace(target.begin(), target.end(), '/', '_');
      if (word == target) out.insert(l);
    }
  }
  return out;
}

// The words of a folder's murmo_layer() call after `keyword`, up to the next
// of `ends`: "LINKS PUBLIC a b PRIVATE c INTERNAL x.h SOURCES ...".
std::vector<std::string> words_after(const std::string& text, const std::string& keyword,
                                     const std::set<std::string>& ends) {
  std::istringstream words(text);
  std::vector<std::string> out;
  bool in = false;
  for (std::string word; words >> word;) {
    if (word == keyword) {
      in = true;
    } else if (ends.count(word)) {
      in = false;
    } else if (in) {
      out.push_back(word);
    }
  }
  return out;
}

struct LayerLinks {
  std::set<std::string> public_layers;
  std::set<std::string> private_layers;
  std::set<std::string> internal_headers;
};

LayerLinks layer_links(const std::string& layer, const std::set<std::string>& layers) {
  const std::string text = read(kSrc / layer / "CMakeLists.txt");
  const std::set<std::string> keywords = {"LINKS", "PUBLIC", "PRIVATE", "INTERNAL", "SOURCES", ")"};
  auto named = [&](const std::vector<std::string>& words) {
    std::set<std::string> out;
    for (const std::string& word : words) {
      for (const std::string& l : layers) {
        std::string target = "murmo_" + l;
        std::replace(target.begin(), target.end(), '/', '_');
        if (word == target) out.insert(l);
      }
    }
    return out;
  };
  const std::string links = text.substr(0, text.find("SOURCES"));
  LayerLinks out;
  out.public_layers = named(words_after(links, "PUBLIC", keywords));
  out.private_layers = named(words_after(links, "PRIVATE", keywords));
  for (const std::string& h : words_after(links, "INTERNAL", keywords)) out.internal_headers.insert(h);
  return out;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

TEST(IncludeGraph, NoModuleIncludesItsWayBackToItself) {
  const std::vector<std::string> found = circles(include_graph());
  for (const std::string& circle : found) ADD_FAILURE() << "circle: " << circle;
  EXPECT_TRUE(found.empty());
}

TEST(IncludeGraph, EachLayerLinksExactlyTheLayersItIncludes) {
  const Graph graph = include_graph();
  std::map<std::string, std::set<std::string>> included;
  for (const auto& [from, tos] : graph.edges) {
    included[layer_of(from)];
    for (const std::string& to : tos) {
      if (layer_of(to) != layer_of(from)) included[layer_of(from)].insert(layer_of(to));
    }
  }
  std::set<std::string> layers;
  for (const auto& [layer, _] : included) layers.insert(layer);
  ASSERT_GE(layers.size(), 13u) << joined(layers);
  for (const auto& [layer, includes] : included) {
    SCOPED_TRACE(layer);
    EXPECT_EQ(joined(linked_layers(layer, layers)), joined(includes));
  }
}

// What a layer's headers include must be reachable by whoever includes them
// (PUBLIC); what only its sources include stays out of reach of the layers
// above (PRIVATE), so that an include they do not link fails to compile.
TEST(IncludeGraph, HeadersLinkPublicAndSourcesPrivate) {
  const Graph graph = include_graph();
  std::set<std::string> layers;
  for (const auto& [layer, _] : graph.files) layers.insert(layer);
  ASSERT_GE(layers.size(), 13u) << joined(layers);
  for (const auto& [layer, files] : graph.files) {
    SCOPED_TRACE(layer);
    const LayerLinks links = layer_links(layer, layers);
    std::set<std::string> by_headers, by_sources;
    for (const auto& [name, tos] : files) {
      const bool header = name.ends_with(".h") && !links.internal_headers.count(name);
      for (const std::string& to : tos) {
        if (layer_of(to) != layer) (header ? by_headers : by_sources).insert(layer_of(to));
      }
    }
    for (const std::string& l : by_headers) by_sources.erase(l);
    for (const std::string& h : links.internal_headers) {
      EXPECT_TRUE(files.count(h)) << "INTERNAL names " << h << ", which is not a header of " << layer;
    }
    EXPECT_EQ(joined(links.public_layers), joined(by_headers)) << "PUBLIC: the layers its headers include";
    EXPECT_EQ(joined(links.private_layers), joined(by_sources)) << "PRIVATE: the layers only its sources include";
  }
}

}  // namespace
