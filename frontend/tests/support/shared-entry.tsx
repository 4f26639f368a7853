// Test-only page exposing the shared layer to the browser tests.
import { render } from 'preact';
import { call, setDemoMode } from '../../src/shared/bridge';
import { COMMAND_INFO } from '../../src/shared/commands.gen';
import { DEMO_READERS, DEMO_WRITERS } from '../../src/shared/demo';
import { Markdown } from '../../src/shared/markdown';
import { entityType } from '../../src/shared/palette';
import { relativeTime } from '../../src/shared/time';

(window as any).shared = {
  call,
  setDemoMode,
  commands: COMMAND_INFO,
  writers: [...DEMO_WRITERS],
  readers: [...DEMO_READERS],
  entityType,
  relativeTime,
  markdown: (text: string) => render(<Markdown text={text} />, document.getElementById('root')!),
};
