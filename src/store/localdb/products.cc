/*
 * Creates, renames and updates product documents and recomputes the totals of patents, products,
 * papers and standards. The mutation handlers write through the connection in their
 * MutationContext, and none of them begins or commits a transaction, so undoing a half-finished
 * mutation is up to the caller. mutation_changes_counts tells which mutations call for
 * recount_record_counts, which counts the tables afresh and stores the totals in the database
 * document first and in the registry second.
 */
#include "store/localdb/products.h"

#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/localdb/trash.h"
#include "store/localdb/values.h"
#include "store/localdb/values_mutations.h"
#include "store/state/open.h"

namespace zentrova::store {

StoreResult<void> products_insert(MutationContext& ctx, const Json& args) {
  std::string id = new_local_id();
  Json doc = Json::object();
  doc["_id"] = id;
  doc["_creationTime"] = ctx.time;
  doc["database"] = ctx.database_id;
  doc["org"] = ctx.org;
  // The name is stored whatever its JSON type, and a missing one becomes null, so the member is
  // there in every new document.
  const Json* name = json_member(args, "name");
  doc["name"] = name ? *name : Json(nullptr);
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  auto r = execute_cached(ctx.db.conn, "INSERT INTO products (id, doc) VALUES (?1, ?2)",
                          {std::string_view(id), std::string_view(*text)});
  if (!r) return std::unexpected(r.error());
  ctx.result = id;
  return {};
}

StoreResult<void> set_product_name(Connection& conn, std::string_view product, std::string_view name) {
  auto doc = read_doc(conn, "products", product);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return io_error("doc not found: products/" + std::string(product));
  // A document that is not an object has no place for a name and is written back as it was.
  if ((*doc)->is_object()) (**doc)["name"] = std::string(name);
  return write_doc(conn, "products", product, **doc);
}

StoreResult<void> products_rename(MutationContext& ctx, const Json& args) {
  // Both arguments are read before anything is written. With both missing, the error names name.
  auto name = string_arg(args, "name");
  if (!name) return std::unexpected(name.error());
  auto product = string_arg(args, "product");
  if (!product) return std::unexpected(product.error());
  // Runs before the pages are touched, so an unknown product ends the rename with no page changed.
  if (auto r = set_product_name(ctx.db.conn, *product, *name); !r) return r;
  // Record pages hold their own copy of the name. They are found by the product id in their
  // settings, not by the old name, so a page that merely has the same title is left alone.
  auto r = execute_cached(ctx.db.conn,
                          "UPDATE pages SET doc = json_set(doc, '$.name', ?1, '$.updated_at', ?2) "
                          "WHERE doc ->> '$.type' = 'record' AND doc ->> '$.settings.record' = ?3",
                          {*name, ctx.time, *product});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> products_update(MutationContext& ctx, const Json& args) {
  auto product = string_arg(args, "product");
  if (!product) return std::unexpected(product.error());
  // Notes emptied by this update join the step's open note trash, so undo
  // brings them back with the rest of the step.
  DisplacedNotes displaced;
  // The stamp is needed before the loop because write_value receives it through displaced.
  auto stamp = trash_stamp(ctx.db.conn, "note", std::nullopt, ctx.step, ctx.time);
  if (!stamp) return std::unexpected(stamp.error());
  displaced.stamp = *stamp;
  if (const Json* values = json_member(args, "values"); values && values->is_array()) {
    for (const Json& cell : *values) {
      if (!cell.is_object()) continue;
      const Json* attribute = json_member(cell, "attribute");
      // Malformed entries are skipped without an error, and the other cells are still written.
      if (!attribute || !attribute->is_string()) continue;
      // Stays a null pointer when the entry has no value key; such a cell is emptied.
      const Json* value = json_member(cell, "value");
      // The first failing cell ends the update. Cells written before it stay in place until the
      // caller rolls back.
      if (auto r = write_value(ctx.db.conn, ctx.database_id, ctx.org, *product, attribute->get_ref<const std::string&>(),
                               value, displaced);
          !r)
        return r;
    }
  }
  // Filed once after the loop, so that all the notes emptied here land in one operation.
  if (!displaced.ids.empty()) {
    if (auto r = values_family::trash_displaced_notes(ctx, displaced); !r) return r;
  }
  ctx.result = nullptr;
  return {};
}

bool mutation_changes_counts(std::string_view name) {
  for (std::string_view n : {"records:insert", "products:insert", "products:remove", "records:removeMany",
                             "products:removeMany", "operations:apply", "operations:finalize"})
    if (n == name) return true;
  return false;
}

StoreResult<RecordCounts> recount_record_counts(Connection& conn, Connection& registry, std::string_view database_id) {
  RecordCounts counts;
  // slots and queries are paired by index, so a new kind must be added at the same position in
  // both, and the loop bound raised.
  std::int64_t* slots[] = {&counts.patent, &counts.product, &counts.paper, &counts.standard};
  const char* queries[] = {
      "SELECT COUNT(*) FROM patents WHERE deletedAt IS NULL",
      "SELECT COUNT(*) FROM products WHERE doc ->> '$.deletedAt' IS NULL",
      "SELECT COUNT(*) FROM papers WHERE deletedAt IS NULL",
      "SELECT COUNT(*) FROM standards WHERE deletedAt IS NULL",
  };
  for (int i = 0; i < 4; ++i) {
    auto n = query_int(conn, queries[i], {});
    if (!n) return std::unexpected(n.error());
    *slots[i] = n->value_or(0);
  }
  auto doc = read_doc(conn, "databases", database_id);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return io_error("doc not found: databases/" + std::string(database_id));
  Json& d = **doc;
  if (d.is_object()) {
    // Counts go only into a metadata object that already exists; none is created. updated_at is
    // set either way.
    if (d.contains("metadata") && d["metadata"].is_object()) d["metadata"]["counts"] = counts.to_json();
    d["updated_at"] = now_millis();
  }
  if (auto r = write_doc(conn, "databases", database_id, d); !r) return std::unexpected(r.error());
  // Uses the registry's connection, so a failure here is reported after the document has already
  // been written.
  auto r = execute_cached(registry,
                          "UPDATE databases SET numPatents = ?2, numProducts = ?3, numPapers = ?4, "
                          "numStandards = ?5, updated_at = ?6 WHERE id = ?1",
                          {database_id, counts.patent, counts.product, counts.paper, counts.standard, now_millis()});
  if (!r) return std::unexpected(r.error());
  return counts;
}

}  // namespace zentrova::store
