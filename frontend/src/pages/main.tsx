import { render } from 'preact';
import '../shared/base.css';
import './main.css';
import { App } from './main/app';
import { followTheme } from '../shared/theme';

followTheme();
render(<App />, document.getElementById('app')!);
