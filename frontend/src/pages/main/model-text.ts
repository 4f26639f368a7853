// Words for the local models and a failed model preparation; pure so a table test can check each case.
import type { ModelStatus } from '../../shared/records';

export type ModelId = ModelStatus['id'];

export interface ModelWords {
  name: string;
  // What it does for the user.
  purpose: string;
  // What does not work while it is missing.
  without: string;
}

export const MODEL_WORDS: Record<ModelId, ModelWords> = {
  embedding: {
    name: 'Analysis model',
    purpose:
      'Reads your recorded screen text, on this computer, to analyse each hour and day: the summaries, topics, Journal and Analytics.',
    without: 'Without it recording and search still work, but hours and days are not analysed.',
  },
  entity: {
    name: 'Name-recognition model',
    purpose: 'Finds the people, tools and companies on your screen for the surface, the notice window and the live transcriber.',
    without: 'Without it the surface shows no pins, the notice window lists no names and the live transcriber does not start.',
  },
  speech: {
    name: 'Speech model',
    purpose: 'Turns voice notes, the live transcriber and dictation into text, on this computer.',
    without: 'Without it voice notes wait untranscribed, and the live transcriber and dictation do not start.',
  },
};

export function stateLabel(state: ModelStatus['state']): string {
  if (state === 'present') return 'Ready';
  if (state === 'downloading') return 'Downloading…';
  return 'Missing';
}

export interface ModelFailure {
  // What the user reads first, in plain words.
  headline: string;
  // What to do about it.
  hint: string;
  // The preparation's own error text, kept for the curious and for bug reports.
  detail: string;
}

/// A download that was tried and failed (the dialog does not try one the settings cannot fetch).
export function modelFailure(error: string): ModelFailure {
  return {
    headline: "The analysis model couldn't be downloaded.",
    hint: 'Check the connection and the free disk space, then press Retry — or copy its files into the folder below.',
    detail: error,
  };
}
