#include "columnar/local_build.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include "columnar/cache_files.h"
#include "columnar/collect.h"

namespace zentrova::columnar {

namespace {

std::string zlib_text(int code, const z_stream& z) { return z.msg ? z.msg : zError(code); }

// A remote column's key under "local/", so that no local column ever shares
// a key with a synced one.
std::string local_key(std::string_view segment, std::int64_t version, std::string_view name) {
  return "local/" + ColumnarState::column_key(segment, version, name);
}

}  // namespace

ColumnarResult<std::string> deflate_bytes(std::string_view bytes) {
  z_stream z{};
  if (int r = deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY); r != Z_OK) return io_error(zlib_text(r, z));
  // Output goes through a small buffer: sizing the result for the worst case
  // would clear and fault in as much memory as the input for a stream a few
  // times smaller.
  std::vector<Bytef> chunk(256 * 1024);
  std::string out;
  constexpr std::size_t kStep = std::numeric_limits<uInt>::max();
  const auto* next = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t left = bytes.size();
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    const uInt in_now = static_cast<uInt>(std::min(left, kStep));
    z.next_in = const_cast<Bytef*>(next);
    z.avail_in = in_now;
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    r = deflate(&z, left == in_now ? Z_FINISH : Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      std::string text = zlib_text(r, z);
      deflateEnd(&z);
      return io_error(std::move(text));
    }
    const std::size_t consumed = in_now - z.avail_in;
    next += consumed;
    left -= consumed;
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

std::string join_lines(std::span<const std::string_view> lines) {
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (auto line : lines) size += line.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

ColumnarResult<void> write_local_column(LocalBuild& build, std::string_view name, std::string_view text) {
  // A failure here still reports the previous column's, which came first.
  auto fail = [&](ColumnarResult<void> error) {
    if (auto r = finish_local_columns(build); !r) return r;
    return error;
  };
  if (auto ok = check_path_segment(name); !ok) return fail(ok);
  auto bytes = deflate_bytes(text);
  if (!bytes) return fail(std::unexpected(bytes.error()));
  if (auto r = finish_local_columns(build); !r) return r;
  std::string key = local_key(build.segment, build.version, name);
  build.meta.attributes.insert_or_assign(std::string(name),
                                         AttributeMeta{key, std::nullopt, build.built_at, bytes->size(), false});
  build.entries.push_back(SnapshotEntry{std::string(name), std::move(key)});
  // The flush to disk waits on the device: the next column's compression
  // goes on meanwhile.
  auto write = [path = deflate_file_path(build.dir, name), bytes = std::move(*bytes)] {
    return write_file_atomic(path, bytes);
  };
  try {
    build.writing = std::async(std::launch::async, std::move(write));
  } catch (const std::system_error&) {
    return write();  // no thread to be had: written here
  }
  return {};
}

ColumnarResult<void> finish_local_columns(LocalBuild& build) {
  if (!build.writing.valid()) return {};
  return build.writing.get();
}

ColumnarResult<void> build_local_columns(const LocalBuildTarget& target, std::string_view index_text,
                                         std::span<const std::string_view> names, const LocalColumnText& text) {
  if (auto ok = check_path_segment(target.segment); !ok) return ok;
  // Marked in use from the first file on, so that a collection running
  // meanwhile cannot take a generation that is not current yet.
  GenerationUsers::Use in_use;
  if (target.users) in_use = target.users->use(target.segment, target.version);

  LocalBuild build;
  build.dir = generation_dir(target.root, target.segment, target.version);
  build.segment = target.segment;
  build.version = target.version;
  build.built_at = now_millis();
  build.meta.export_version = target.version;

  // On disk before the first column is asked for.
  if (auto r = write_local_column(build, "index", index_text); !r) return r;
  if (auto r = finish_local_columns(build); !r) return r;
  std::string column;
  for (std::size_t i = 0; i < names.size(); ++i) {
    column.clear();
    text(i, column);
    if (auto r = write_local_column(build, names[i], column); !r) return r;
  }
  if (auto r = finish_local_columns(build); !r) return r;

  build.meta.complete = true;
  build.meta.last_synced_at = build.built_at;
  if (auto r = write_generation_meta(build.dir, build.meta); !r) return r;
  ManifestSnapshot snapshot{target.version, build.built_at, std::move(build.entries)};
  if (auto r = write_manifest_snapshot(build.dir, snapshot); !r) return r;
  if (auto r = promote_version(target.root, target.segment, target.version); !r) return std::unexpected(r.error());
  in_use.release();
  (void)collect_database_generations(target.root, target.segment, target.users);
  return {};
}

ColumnarResult<void> build_local_record_columns(const LocalBuildTarget& target, std::span<const LocalRecord> records,
                                                std::span<const pdm::ColumnSpec> columns) {
  std::string index;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) index += '\n';
    index += records[i].first;
  }
  std::vector<std::string_view> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(c.name);
  // One pass over the records fills every column: the documents lie
  // scattered in memory, and a pass per column would fetch each of them
  // once per column.
  std::vector<std::string> texts(columns.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& doc = records[i].second;
    const bool object = doc && doc->is_object();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::string& out = texts[c];
      if (i) out += '\n';
      const Json* member = nullptr;
      if (object)
        if (auto it = doc->find(columns[c].name); it != doc->end()) member = &*it;
      pdm::append_column_json_text(columns[c].kind, member, out);
    }
  }
  return build_local_columns(target, index, names, [&](std::size_t column, std::string& out) {
    out.swap(texts[column]);
    std::string().swap(texts[column]);  // written columns give their memory back
  });
}

}  // namespace zentrova::columnar
