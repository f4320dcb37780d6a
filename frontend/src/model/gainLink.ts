// Gain link: whether Input Gain moves Output Gain the opposite way. Requests run on their own
// chain; a reply is adopted only while no newer request was started.
import { Store } from "../app/store";
import type { DeviceClient } from "../bridge/deviceCommands";

export type GainLinkMode = "linked" | "independent";

function isMode(value: unknown): value is GainLinkMode {
  return value === "linked" || value === "independent";
}

export class GainLink {
  readonly linked = new Store(false);
  private sequence = 0;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(private readonly device: Pick<DeviceClient, "product">) {}

  private enqueue<T>(step: () => Promise<T>): Promise<T> {
    const next = this.chain.then(step, step);
    this.chain = next.catch(() => undefined);
    return next;
  }

  reload = (): Promise<void> => {
    const sequence = ++this.sequence;
    return this.enqueue(async () => {
      try {
        const result = await this.device.product("kestrane.get_gain_link");
        if (isMode(result) && sequence === this.sequence) this.linked.set(result === "linked");
      } catch (error) {
        console.error("Failed to load gain link", error);
      }
    });
  };

  toggle = (): Promise<void> => {
    const linked = !this.linked.get();
    this.linked.set(linked);
    const sequence = ++this.sequence;
    return this.enqueue(async () => {
      try {
        const result = await this.device.product("kestrane.set_gain_link", { mode: linked ? "linked" : "independent" });
        if (isMode(result) && sequence === this.sequence) this.linked.set(result === "linked");
      } catch (error) {
        console.error("Failed to save gain link", error);
        if (sequence === this.sequence) void this.reload();
      }
    });
  };
}
