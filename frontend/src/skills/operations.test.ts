import { describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { fakeSkillFiles } from "../test/fakeSkillFiles";
import { memoryStore } from "../test/memoryStore";
import { createDeviceSkillStore } from "./deviceStore";
import { skillOperations } from "./operations";

function setup(status = 200) {
  const cloud = new FakeCloud().on("skills:presignFile", { url: "https://files.example/put" }).on("skills:insert", "cloud_1");
  const device = createDeviceSkillStore({ kv: memoryStore(), files: fakeSkillFiles(), organization: () => "org_1" });
  const fetcher = vi.fn(async (_url: string, _init?: RequestInit) => new Response(null, { status }));
  return { cloud, device, fetcher, ops: skillOperations(cloud, device, fetcher) };
}

describe("skill operations", () => {
  it("upload to the cloud through a signed address, then commit", async () => {
    const { cloud, fetcher, ops } = setup();
    await ops.upload("cloud_1", "refs/a.pdf", new Uint8Array([1]), "application/pdf");
    expect(fetcher).toHaveBeenCalledWith("https://files.example/put", expect.objectContaining({ method: "PUT", headers: { "Content-Type": "application/pdf" } }));
    expect(cloud.calls.map((c) => [c.name, c.args])).toEqual([
      ["skills:presignFile", { skill: "cloud_1", path: "refs/a.pdf" }],
      ["skills:commitFile", { skill: "cloud_1", path: "refs/a.pdf", type: "application/pdf" }],
    ]);
  });

  it("fail an upload the file host refuses, without committing", async () => {
    const { cloud, ops } = setup(503);
    await expect(ops.upload("cloud_1", "a.md", new Uint8Array(), "text/markdown")).rejects.toThrow("upload failed: 503");
    expect(cloud.calls.some((c) => c.name === "skills:commitFile")).toBe(false);
  });

  it("send device ids to the device store, and word non-text files for the editor", async () => {
    const { cloud, device, ops } = setup();
    const id = await ops.insert({ label: "a", description: "", instructions: "go" }, "device");
    await ops.upload(id, "logo.png", new Uint8Array([1]), "image/png");
    expect(await ops.readText(id, "logo.png")).toBe("This file is image/png, not text, so it cannot be edited here.");
    await ops.touch(id, "logo.png", { size: 5, description: "the logo" });
    expect((await device.list())[0].files[1]).toMatchObject({ size: 1, description: "the logo" });
    expect(cloud.calls).toEqual([]);
  });

  it("copy across stores: over-long instructions arrive empty, binary files are uploaded", async () => {
    const { cloud, device, ops } = setup();
    const source = await device.create({ label: "a", description: "d", icon: "flag", instructions: "go" });
    await device.uploadFile(source.id, "logo.png", new Uint8Array([7]), "image/png");
    await device.writeTextFile(source.id, "notes.md", "n");
    const [skill] = await device.list();
    await ops.copyAcross(skill, "cloud", "a");
    expect(cloud.calls.map((c) => c.name)).toEqual(["skills:insert", "skills:presignFile", "skills:commitFile", "skills:writeFile", "skills:touch"]);
    expect(cloud.calls[0].args).toEqual({ label: "a", description: "d", icon: "flag", instructions: "go" });
    expect(cloud.calls[4].args).toEqual({ skill: "cloud_1", path: "notes.md", size: 1 });

    cloud.on("skills:readFile", { text: "x".repeat(65_537) });
    const id = await ops.copyAcross({ id: "cloud_1", label: "b", description: "", files: [{ path: "SKILL.md", type: "text/markdown", size: 1 }] }, "device", "b");
    expect(await device.readText(id, "SKILL.md")).toBe("");
  });
});
