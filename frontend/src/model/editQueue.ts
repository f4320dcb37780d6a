// One serial queue per editor for every parameter command. Begin, value and end reach the
// device in the order they were given; values for one parameter are coalesced, so a fast
// drag has at most one value command in flight per parameter and batch.
import type { ParamEditReply } from "../bridge/types";
import { errorText } from "../bridge/deviceCommands";

export interface EditTransport {
  beginEdit(paramId: number): Promise<unknown>;
  editValue(paramId: number, value: number): Promise<ParamEditReply>;
  endEdit(paramId: number): Promise<unknown>;
  log(level: "warn", message: string, data: unknown): Promise<unknown>;
}

interface PendingValue {
  value: number;
  resolvers: Array<(reply: ParamEditReply | undefined) => void>;
}

interface Batch {
  entries: Map<number, PendingValue>;
  scheduled: boolean;
}

export class EditQueue {
  private chain: Promise<void> = Promise.resolve();
  private batch: Batch = EditQueue.newBatch();

  constructor(private readonly transport: EditTransport) {}

  private static newBatch(): Batch {
    return { entries: new Map(), scheduled: false };
  }

  // Resolves when the queue has run everything given so far (tests and shutdown).
  idle(): Promise<void> {
    return this.chain;
  }

  begin(paramId: number | null | undefined): Promise<void> {
    if (paramId === null || paramId === undefined) return Promise.resolve();
    this.batch = EditQueue.newBatch();
    return this.append(async () => {
      try {
        await this.transport.beginEdit(paramId);
      } catch (error) {
        this.logFailure("Parameter edit failed", { error: errorText(error) });
      }
    });
  }

  end(paramId: number | null | undefined): Promise<void> {
    if (paramId === null || paramId === undefined) return Promise.resolve();
    this.batch = EditQueue.newBatch();
    return this.append(async () => {
      try {
        await this.transport.endEdit(paramId);
      } catch (error) {
        this.logFailure("Parameter edit failed", { error: errorText(error) });
      }
    });
  }

  value(paramId: number | null | undefined, value: number): Promise<ParamEditReply | undefined> {
    if (paramId === null || paramId === undefined) return Promise.resolve(undefined);
    const batch = this.batch;
    return new Promise((resolve) => {
      const entry = batch.entries.get(paramId);
      if (entry) {
        entry.value = value;
        entry.resolvers.push(resolve);
      } else {
        batch.entries.set(paramId, { value, resolvers: [resolve] });
      }
      if (!batch.scheduled) {
        batch.scheduled = true;
        void this.append(() => this.flush(batch));
      }
    });
  }

  private append(step: () => Promise<void>): Promise<void> {
    const next = this.chain.then(step, step);
    this.chain = next.catch(() => undefined);
    return this.chain;
  }

  private async flush(batch: Batch): Promise<void> {
    batch.scheduled = false;
    const entries = [...batch.entries];
    batch.entries.clear();
    for (const [paramId, pending] of entries) {
      let reply: ParamEditReply | undefined;
      try {
        reply = await this.transport.editValue(paramId, pending.value);
      } catch (error) {
        this.logFailure("Parameter value edit failed", { param_id: paramId, error: errorText(error) });
        reply = undefined;
      }
      for (const resolve of pending.resolvers) resolve(reply);
    }
  }

  private logFailure(message: string, data: unknown): void {
    try {
      this.transport.log("warn", message, data).catch(() => undefined);
    } catch {
      // A failing log call is ignored.
    }
  }
}
