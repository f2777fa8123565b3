// What a new account of the cloud backend holds: an empty library (its lists
// answer empty, never null, as the backend's own functions do), an empty trash,
// the user as the only member, and an API key made on first sight. Shared by the
// loopback stub; a test overrides any name with `on(name, handler)`.
import { randomBytes } from "node:crypto";

const newKey = () => `zk_dev_${randomBytes(18).toString("base64url")}`;
const maskOf = (key) => `zk_••••${key.slice(-4)}`;

/**
 * `handlers` answers the library's lists, the trash, the members and the
 * "keys:" functions; `changed(name)` is called when a watched value moves.
 */
export function newAccount({ user, changed = () => {} }) {
  let key = newKey();
  const emptyPage = () => ({ page: [], isDone: true, continueCursor: "" });
  const handlers = {
    "libraries:get": () => ({ _id: "library_1", items: [], settings: {} }),
    "databases:getMany": () => [],
    "folders:getMany": () => [],
    "tags:getMany": () => [],
    "pins:getMany": () => [],
    "apps:getManyByDatabases": () => [],
    "operations:getManyTrashed": () => emptyPage(),
    "operations:hasTrashed": () => false,
    "organization:getMembers": () => [{ _id: "member_1", userId: user()._id, name: user().name, email: user().email, role: "owner" }],
    "presences:getMany": () => [],
    "keys:get": () => maskOf(key),
    "keys:reveal": () => key,
    "keys:rotate": () => {
      key = newKey();
      changed("keys:get");
      return key;
    },
  };
  return { handlers, key: () => key };
}
