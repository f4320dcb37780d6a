// The page error list and notice list: ordered, without duplicates; the first entry of each
// is the one on screen (the notice stack shows them).
import { Store } from "./store";

export class NoticeLists {
  readonly errors = new Store<readonly string[]>([]);
  readonly notices = new Store<readonly string[]>([]);

  addError(message: string): void {
    if (!this.errors.get().includes(message)) this.errors.set([...this.errors.get(), message]);
  }

  addNotice(message: string): void {
    if (!this.notices.get().includes(message)) this.notices.set([...this.notices.get(), message]);
  }

  dismissError(): void {
    this.errors.set(this.errors.get().slice(1));
  }

  dismissNotice(): void {
    this.notices.set(this.notices.get().slice(1));
  }
}
