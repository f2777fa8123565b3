#pragma once
// A font's advance widths by code, shared by its copies. A font's table is read once, then
// copied into the set-up of every page that names the font and into the interpreter's record
// of it: copies share one map, and a copy that is written to takes a map of its own first.
// The map a copy reads is the one it was copied from, so its order of iteration is the same.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace pdf_kestrel {

class WidthMap {
 public:
  using Map = std::unordered_map<std::uint16_t, std::uint16_t>;
  using const_iterator = Map::const_iterator;
  using value_type = Map::value_type;

  WidthMap() = default;

  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  const_iterator find(std::uint16_t code) const { return map().find(code); }
  bool contains(std::uint16_t code) const { return map().contains(code); }
  std::size_t size() const { return map_ ? map_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::uint16_t& at(std::uint16_t code) const { return map().at(code); }

  std::uint16_t& operator[](std::uint16_t code) { return own()[code]; }
  void clear() { map_.reset(); }

  friend bool operator==(const WidthMap& a, const WidthMap& b) { return a.map_ == b.map_ || a.map() == b.map(); }

 private:
  const Map& map() const {
    static const Map kNone;
    return map_ ? *map_ : kNone;
  }
  Map& own() {
    if (!map_) map_ = std::make_shared<Map>();
    else if (map_.use_count() > 1) map_ = std::make_shared<Map>(*map_);
    return *map_;
  }

  std::shared_ptr<Map> map_;
};

}  // namespace pdf_kestrel
