import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, channel, errorText, inShell } from '../shared/bridge';
import { useEvent, useKey } from '../shared/hooks';
import { Markdown } from '../shared/markdown';
import { DragBar, ErrorLine, RuntimeMissing } from '../shared/ui';
import { setHeightKeepBottom } from '../shared/win';
import '../shared/base.css';
import './overlay.css';
import { followTheme } from '../shared/theme';

type Capture = 'idle' | 'reading' | 'done';

// The async clipboard needs a secure context; the selection copy works everywhere else.
async function copyText(text: string) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    /* fall back */
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}

function Overlay() {
  const [input, setInput] = useState('');
  const [answer, setAnswer] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [capture, setCapture] = useState<Capture>('idle');
  const [ocrChars, setOcrChars] = useState(0);
  const [listening, setListening] = useState(false);
  const [copied, setCopied] = useState(false);
  const ocr = useRef('');
  const pass = useRef(0);
  const queued = useRef<string | null>(null);
  const answerRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  const send = async (q: string) => {
    const prompt = q.trim();
    if (!prompt) return;
    if (captureRunning.current) {
      queued.current = prompt;
      return;
    }
    const id = pass.current;
    setAnswer('');
    setError(null);
    setBusy(true);
    const ch = channel((m) => {
      if (id === pass.current && m?.type === 'chunk' && typeof m.text === 'string') setAnswer((a) => a + m.text);
    });
    try {
      await call('ask_overlay_llm', { channel: ch!, prompt, ocrText: ocr.current });
    } catch (e) {
      if (id === pass.current) setError(errorText(e));
    } finally {
      if (id === pass.current) setBusy(false);
    }
  };

  const dictate = async () => {
    const id = pass.current;
    setListening(true);
    let finalText = '';
    const ch = channel((m) => {
      if (id !== pass.current) return;
      if ((m?.type === 'partial' || m?.type === 'final') && typeof m.text === 'string') setInput(m.text);
      if (m?.type === 'final' && typeof m.text === 'string') finalText = m.text;
    });
    try {
      await call('start_voice_input', { channel: ch! });
    } catch (e) {
      if (id === pass.current) setError(errorText(e));
    } finally {
      if (id === pass.current) {
        setListening(false);
        if (finalText.trim()) void sendRef.current(finalText);
      }
    }
  };

  const captureRunning = useRef(false);
  const sendRef = useRef(send);
  sendRef.current = send;

  // Resets the page, reads the screen, then sends a question typed meanwhile or starts dictation.
  const restart = async (voice: 'ask' | 'yes') => {
    const id = ++pass.current;
    stale.current = false;
    queued.current = null;
    setAnswer('');
    setError(null);
    setBusy(false);
    setInput('');
    setListening(false);
    ocr.current = '';
    if (!inShell()) return;
    captureRunning.current = true;
    setCapture('reading');
    let wantVoice = voice === 'yes';
    try {
      const [cap, pending] = await Promise.all([
        call('capture_for_overlay'),
        voice === 'ask' ? call('take_voice_pending').catch(() => false) : Promise.resolve(true),
      ]);
      if (id !== pass.current) return;
      ocr.current = typeof cap?.ocr_text === 'string' ? cap.ocr_text : '';
      wantVoice = wantVoice || pending === true;
    } catch (e) {
      if (id !== pass.current) return;
      setError(errorText(e));
    }
    captureRunning.current = false;
    setOcrChars(ocr.current.length);
    setCapture('done');
    const q = queued.current;
    queued.current = null;
    if (q) void sendRef.current(q);
    else if (wantVoice) void dictate();
  };

  // A focus starts afresh only when the window was hidden since the last pass: clicking back into
  // the open window keeps its answer.
  const stale = useRef(true);
  useEffect(() => {
    const onFocus = () => stale.current && void restart('ask');
    window.addEventListener('focus', onFocus);
    if (document.hasFocus()) onFocus();
    return () => window.removeEventListener('focus', onFocus);
  }, []);
  useEvent('overlay-window-hiding', () => (stale.current = true));
  useEvent('followup-text', () => void restart('ask'));
  useEvent('followup-voice', () => void restart('yes'));

  useEffect(() => {
    void setHeightKeepBottom(answer || error ? 500 : 120);
    if (answerRef.current) answerRef.current.scrollTop = answerRef.current.scrollHeight;
  }, [answer !== '' || error !== null, answer]);

  useKey((e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      void call('close_overlay').catch(() => {});
    }
  });

  if (!inShell()) return <RuntimeMissing />;

  const status = capture === 'reading' ? 'Reading' : capture === 'done' ? (ocrChars ? `${ocrChars} chars` : 'empty') : '';
  return (
    <div class="overlay">
      <DragBar>
        <span class="wordmark">Wexo</span>
        <input
          ref={inputRef}
          type="text"
          class="question"
          autofocus
          value={input}
          placeholder={listening ? 'Listening…' : 'Ask about what is on screen'}
          aria-label="Question"
          onInput={(e) => setInput((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void send(input);
            }
          }}
        />
        <span class="muted status" data-testid="capture-status">
          {status}
        </span>
      </DragBar>
      {(answer || error || busy) && (
        <div class="overlay-answer" ref={answerRef}>
          <ErrorLine text={error} />
          {busy && !answer && <div class="muted status">Thinking…</div>}
          {answer && <Markdown text={answer} />}
          {answer && !busy && (
            <button
              class="copy"
              onClick={() => {
                void copyText(answer);
                setCopied(true);
                setTimeout(() => setCopied(false), 1800);
              }}
            >
              {copied ? '✓ Copied' : 'Copy'}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

followTheme();
render(<Overlay />, document.getElementById('overlay-app')!);
