// Test-only page exposing the shared layer to the browser tests.
import { render } from 'preact';
import { call, setDemoSource } from '../../src/shared/bridge';
import { COMMAND_INFO } from '../../src/shared/commands.gen';
import { clockTime, dayAndTime, hourLabel, localClock, longDate, relativeTime, shortDate } from '../../src/shared/dates';
import { Markdown } from '../../src/shared/markdown';
import { entityType } from '../../src/shared/palette';
import { DEMO_READERS, DEMO_WRITERS, TOUR_DEMO } from '../../src/pages/main/tour-data';

(window as unknown as { shared: object }).shared = {
  call,
  setDemoMode: (on: boolean) => setDemoSource(on ? TOUR_DEMO : null),
  commands: COMMAND_INFO,
  writers: [...DEMO_WRITERS],
  readers: [...DEMO_READERS],
  entityType,
  relativeTime,
  shortDate,
  longDate,
  hourLabel,
  clockTime,
  localClock,
  dayAndTime,
  markdown: (text: string) => render(<Markdown text={text} />, document.getElementById('root')!),
};
